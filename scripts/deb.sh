#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, made with CPack from the project's install rules:
#
#   bash scripts/deb.sh                # builds a Release tree in build/deb/tree and packs it
#   bash scripts/deb.sh BUILD-FOLDER   # packs a Release tree that is built already
#
# The package lands in build/deb/ferrowick_<version>_amd64.deb: both programs, the menu entry,
# the icon and the AppStream metainfo, with the dependencies that dpkg-shlibdeps finds. It is then
# checked: its files and fields (dpkg-deb), the programs start from it, apt-get can install it
# with its dependencies, and the metainfo and the menu entry pass appstreamcli and
# desktop-file-validate where those are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/install-deps.sh

# The metainfo's release date is the last commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH

if [ $# -gt 0 ]; then
  tree=$1
  cmake -S . -B "$tree" >/dev/null
else
  tree=build/deb/tree
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWICK_BUILD_TESTS=OFF \
    -DFERROWICK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$tree" --parallel "${FERROWICK_JOBS:-$(nproc)}" --target ferrowick ferrowick-cli
version=$(sed -n 's/^project(Ferrowick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$ROOT/build/deb/ferrowick_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
mkdir -p build/deb
(cd "$tree" && cpack -G DEB -B "$ROOT/build/deb" >"$ROOT/build/deb/cpack.log" 2>&1) ||
  { tail -30 build/deb/cpack.log; exit 1; }
[ -f "$deb" ] || { echo "cpack wrote no $deb (see build/deb/cpack.log)" >&2; exit 1; }

echo "== checking $deb"
fail() { echo "   FAIL: $*" >&2; exit 1; }
files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
metainfo=usr/share/metainfo/uz.ferrowick.Ferrowick.metainfo.xml
for f in usr/bin/ferrowick usr/bin/ferrowick-cli usr/share/applications/ferrowick.desktop \
  usr/share/icons/hicolor/256x256/apps/ferrowick.png "$metainfo"; do
  grep -qx "\./$f" <<<"$files" || fail "the package lacks /$f"
done
[ "$(dpkg-deb -f "$deb" Package)" = ferrowick ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6network6 libssl3 libcurl4 libzip4 libqt6keychain1; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
"$tmp/usr/bin/ferrowick-cli" --version >/dev/null || fail "ferrowick-cli from the package does not start"
# The window program runs until it is ended: still running after a few seconds is a start.
rc=0
timeout 5 env QT_QPA_PLATFORM=offscreen FERROWICK_DATA_DIR="$tmp/data" "$tmp/usr/bin/ferrowick" >/dev/null 2>&1 || rc=$?
[ $rc -eq 124 ] || fail "ferrowick from the package ended at once (status $rc)"
# Every dependency is to be had from the archive.
apt-get install -s -qq "$deb" >/dev/null 2>&1 || fail "apt-get cannot install it: $(apt-get install -s "$deb" 2>&1 | grep -E '^E:' | head -1)"
grep -qx 'Exec=ferrowick' "$tmp/usr/share/applications/ferrowick.desktop" || fail "menu entry's Exec"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$tmp/$metainfo" || fail "appstreamcli validate"
else
  echo "   appstreamcli is not installed: metainfo not validated"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$tmp/usr/share/applications/ferrowick.desktop" || fail "desktop-file-validate"
fi
echo "   $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
