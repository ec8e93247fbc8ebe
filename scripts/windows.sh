#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program, cross-built on Debian 12 and packed as an installer:
#
#   bash scripts/windows.sh          # libraries, program, tests, installer
#   bash scripts/windows.sh libs     # only the Windows libraries
#   bash scripts/windows.sh cache    # status 0 when the Windows libraries are built already
#   bash scripts/windows.sh test     # the same, then every test under Wine (extra arguments:
#                                    # a regular expression of test names); without arguments
#                                    # also the signing, the installer (install, update while
#                                    # the program runs, uninstall) under Wine, and a second
#                                    # build in another folder compared byte for byte
#   bash scripts/windows.sh repro    # only that: two builds of the program and installer
#
# Signing: with FERROWICK_SIGN_PFX (a PKCS#12 file) and FERROWICK_SIGN_PASSWORD the programs,
# the uninstaller and the installer get Authenticode signatures (osslsigncode), time-stamped
# when FERROWICK_SIGN_TIMESTAMP_URL names an RFC 3161 server; without them all stays unsigned.
#
# The Windows libraries are built from Debian's own sources, the newest versions the archive
# serves (security updates included), into a cache outside the work tree,
# ~/.cache/ferrowick-mingw/<versions>-<hash of the build> (FERROWICK_MINGW_CACHE moves it),
# recorded in build/windows/library-versions.txt; each step is skipped
# when its result is already there. The program lands in build/windows, the installer in
# build/windows/Ferrowick-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

MODE=${1:-build}
[ $# -gt 0 ] && shift

TRIPLE=x86_64-w64-mingw32

JOBS=${FERROWICK_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
CACHE_ROOT=${FERROWICK_MINGW_CACHE:-$HOME/.cache/ferrowick-mingw}
WORK=$CACHE_ROOT/work
BUILD=$ROOT/build/windows
PREFIX= # set by resolve_versions
WINE=/usr/lib/wine/wine64
# shellcheck source=windows/wine-prefix.sh
. scripts/windows/wine-prefix.sh

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export LC_ALL=C

VERSION=$(sed -n 's/^project(Ferrowick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# Every time that lands in the program or the installer is the last commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH

step_start=0
step() { step_start=$(date +%s); echo "== $*"; }
step_done() { echo "   $(( $(date +%s) - step_start )) s"; }
done_mark() { [ -f "$PREFIX/.done-$1" ]; }
mark() { touch "$PREFIX/.done-$1"; }

install_tools() {
  bash scripts/install-deps.sh
  local pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 nsis dpkg-dev
    osslsigncode xvfb xauth xdotool imagemagick)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
    step_done
  fi
}

# apt-get source needs deb-src lines for the archive the machine installs from.
ensure_deb_src() {
  local src=/etc/apt/sources.list.d/ferrowick-src.sources
  [ -f "$src" ] && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/ferrowick-src.list >/dev/null
    src=/etc/apt/sources.list.d/ferrowick-src.list
  else
    echo "no apt sources found to derive deb-src lines from" >&2
    exit 1
  fi
}

# Unpacks Debian's source of package $1 at version $2 (with Debian's patches) into $WORK/$1 and
# prints its folder; one line and exit status 1 when the archive does not give it.
fetch_source() {
  local pkg=$1 ver=$2 log=$WORK/$1.fetch.log dir
  rm -rf "${WORK:?}/$pkg"
  mkdir -p "$WORK/$pkg"
  if ! (cd "$WORK/$pkg" && apt-get source "$pkg=$ver") >"$log" 2>&1; then
    echo "cannot get the source of $pkg $ver from Debian's archive: $(grep -E '^(E|W):' "$log" | head -1 || tail -1 "$log")" >&2
    exit 1
  fi
  dir=$(find "$WORK/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1)
  [ -n "$dir" ] || { echo "cannot get the source of $pkg $ver: apt-get source unpacked nothing (see $log)" >&2; exit 1; }
  echo "$dir"
}

# The newest version of Debian's source package $1 that the deb-src lines give.
newest_source() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  [ -n "$best" ] || { echo "cannot find the source package $1 in Debian's archive (deb-src lines: $(ls /etc/apt/sources.list.d/ferrowick-src.* 2>/dev/null))" >&2; exit 1; }
  echo "$best"
}

# Picks the versions to build (the newest the archive serves now) and the cache folder: named by
# those versions and a hash of how they are built (the build functions below, the toolchain file
# and the compiler), so that a new version or a changed flag builds afresh instead of reusing
# old libraries.
resolve_versions() {
  ensure_deb_src
  if [ "${FERROWICK_APT_UPDATED:-}" != 1 ]; then
    mkdir -p "$CACHE_ROOT"
    $SUDO apt-get update -qq >"$CACHE_ROOT/apt-update.log" 2>&1 ||
      { echo "cannot read Debian's archive (apt-get update): $(grep -E '^(E|W):' "$CACHE_ROOT/apt-update.log" | head -1)" >&2; exit 1; }
    export FERROWICK_APT_UPDATED=1
  fi
  QT_VER=$(newest_source qt6-base)
  OPENSSL_VER=$(newest_source openssl)
  LIBZIP_VER=$(newest_source libzip)
  CURL_VER=$(newest_source curl)
  JSON_VER=$(newest_source nlohmann-json3)
  local flags
  flags=$({ declare -f cmake_lib lib_epoch build_json build_openssl build_libzip build_curl build_qt
    cat cmake/mingw-w64.cmake; $TRIPLE-g++-posix --version | head -1; } | sha256sum | cut -c1-12)
  local name="qt$QT_VER-openssl$OPENSSL_VER-libzip$LIBZIP_VER-curl$CURL_VER-json$JSON_VER-$flags"
  PREFIX=$CACHE_ROOT/${name//[^A-Za-z0-9.-]/_}
  export FERROWICK_MINGW_PREFIX=$PREFIX
}

versions_text() {
  printf '%-16s %s\n' qt6-base "$QT_VER" openssl "$OPENSSL_VER" libzip "$LIBZIP_VER" \
    curl "$CURL_VER" nlohmann-json3 "$JSON_VER"
}

# Debian's own build time of a source: the last entry of its changelog.
lib_epoch() {
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp)
  export SOURCE_DATE_EPOCH
}

cmake_lib() {
  local src=$1 bld=$2
  shift 2
  lib_epoch "$src"
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >"$bld.log" 2>&1 ||
    { tail -40 "$bld.log"; exit 1; }
  cmake --build "$bld" --parallel "$JOBS" >>"$bld.log" 2>&1 || { tail -60 "$bld.log"; exit 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -40 "$bld.log"; exit 1; }
}

build_json() {
  done_mark json && return 0
  step "nlohmann/json $JSON_VER"
  local src
  src=$(fetch_source nlohmann-json3 "$JSON_VER")
  cmake_lib "$src" "$WORK/json-build" -DJSON_BuildTests=OFF -DJSON_Install=ON
  mark json
  step_done
}

build_openssl() {
  done_mark openssl && return 0
  step "OpenSSL $OPENSSL_VER"
  local src
  src=$(fetch_source openssl "$OPENSSL_VER")
  # The folders compiled into libcrypto (openssl.cnf, engines, providers) lie where only an
  # administrator can write; the build prefix would put them under C:\tmp or the like.
  local dir="C:/Program Files/Ferrowick/ssl"
  (
    cd "$src"
    lib_epoch "$src"
    ./Configure mingw64 shared no-tests --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" \
      --libdir=lib --openssldir="$dir" -Wl,--no-insert-timestamp >"$WORK/openssl.log" 2>&1
    make -j"$JOBS" OPENSSLDIR="$dir" ENGINESDIR="$dir/engines-3" MODULESDIR="$dir/ossl-modules" \
      build_libs >>"$WORK/openssl.log" 2>&1
    make install_dev install_runtime_libs >>"$WORK/openssl.log" 2>&1
  ) || { tail -40 "$WORK/openssl.log"; exit 1; }
  mark openssl
  step_done
}

build_libzip() {
  done_mark libzip && return 0
  step "libzip $LIBZIP_VER"
  local src
  src=$(fetch_source libzip "$LIBZIP_VER")
  cmake_lib "$src" "$WORK/libzip-build" -DBUILD_SHARED_LIBS=ON -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  mark libzip
  step_done
}

build_curl() {
  done_mark curl && return 0
  step "libcurl $CURL_VER"
  local src
  src=$(fetch_source curl "$CURL_VER")
  # Schannel: TLS and the certificate store of Windows itself (CURLSSLOPT_NATIVE_CA).
  cmake_lib "$src" "$WORK/curl-build" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  mark curl
  step_done
}

build_qt() {
  done_mark qt && return 0
  step "Qt $QT_VER (qtbase)"
  local src
  src=$(fetch_source qt6-base "$QT_VER")
  # Qt 6.4 under MinGW: no dynamic OpenGL (qwindowswindow.cpp), no tablet events (the Debian
  # tarball lacks wintab.h), no Direct2D and DirectWrite 3 (an undefined font database).
  cmake_lib "$src" "$WORK/qt-build" -DQT_QMAKE_TARGET_MKSPEC=win32-g++ -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DINPUT_opengl=no -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_sql=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_vulkan=OFF -DFEATURE_opengl=OFF \
    -DINPUT_openssl=linked -DOPENSSL_ROOT_DIR="$PREFIX"
  mark qt
  step_done
}

build_libraries() {
  mkdir -p "$PREFIX"
  if done_mark json && done_mark openssl && done_mark libzip && done_mark curl && done_mark qt; then
    echo "== Windows libraries: cached in $PREFIX"
    return 0
  fi
  mkdir -p "$WORK"
  # Each library is built with its own changelog's time; the program with the commit's.
  local epoch=$SOURCE_DATE_EPOCH
  build_json
  build_openssl
  build_libzip
  build_curl
  build_qt
  export SOURCE_DATE_EPOCH=$epoch
  rm -rf "$WORK"
  versions_text >"$PREFIX/versions.txt"
}

# The program and its tests in $1; with more arguments only those targets, without the tests.
# Paths inside the binaries are relative to the source and build folders, so another checkout
# or build folder gives the same bytes.
build_program() {
  local build=$1
  shift
  local only=() targets=()
  [ $# -gt 0 ] && only=(-DFERROWICK_BUILD_TESTS=OFF) targets=(--target "$@")
  step "$([ $# -gt 0 ] && echo "$*" || echo "program and tests") ($build)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFERROWICK_WERROR=ON -DFERROWICK_BUILD_BENCH=OFF "${only[@]}" \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$ROOT/=/ferrowick/ -ffile-prefix-map=$build/=/ferrowick-build/" >/dev/null
  cmake --build "$build" --parallel "$JOBS" "${targets[@]}"
  step_done
}


# The runtime beside the program: the DLLs it loads and Qt's plugins in windeployqt's folders.
runtime_dlls() {
  local gccdir
  gccdir=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
  echo "$PREFIX/bin/Qt6Core.dll" "$PREFIX/bin/Qt6Gui.dll" "$PREFIX/bin/Qt6Widgets.dll" \
    "$PREFIX/bin/Qt6Network.dll" "$PREFIX/bin/libcrypto-3-x64.dll" "$PREFIX/bin/libssl-3-x64.dll" \
    "$PREFIX/bin/libzip.dll" "$PREFIX/bin/libcurl.dll" "/usr/$TRIPLE/lib/zlib1.dll" \
    "$gccdir/libstdc++-6.dll" "$gccdir/libgcc_s_seh-1.dll" \
    "/usr/$TRIPLE/lib/libwinpthread-1.dll"
}
PLUGINS=(platforms/qwindows.dll platforms/qoffscreen.dll platforms/qminimal.dll
  styles/qwindowsvistastyle.dll imageformats/qico.dll imageformats/qjpeg.dll
  tls/qschannelbackend.dll tls/qopensslbackend.dll tls/qcertonlybackend.dll)

copy_runtime() { # $1: folder
  local dir=$1 p
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  cp -u $(runtime_dlls) "$dir/"
  for p in "${PLUGINS[@]}"; do
    mkdir -p "$dir/$(dirname "$p")"
    cp -u "$PREFIX/plugins/$p" "$dir/$p"
  done
}

# The installer's file lines: each staged file installed, and removed again by the uninstaller.
installer_files() { # $1: the staged folder
  local stage=$1 dir f win
  echo '!macro FERROWICK_INSTALL_FILES'
  while IFS= read -r dir; do
    win=${dir#.}; win=${win#/}; win=${win//\//\\}
    echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
    find "$stage/$dir" -mindepth 1 -maxdepth 1 -type f | sort | while IFS= read -r f; do
      echo "  File \"$f\""
    done
  done < <(cd "$stage" && find . -type d | sort)
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro FERROWICK_UNINSTALL_FILES'
  (cd "$stage" && find . -type f | sort) | while IFS= read -r f; do
    win=${f#./}; echo "  Delete \"\$INSTDIR\\${win//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r dir; do
    win=${dir#./}; echo "  RMDir \"\$INSTDIR\\${win//\//\\}\""
  done
  echo '!macroend'
}

# Authenticode signing when a certificate is given; the installer's build signs its uninstaller
# and itself the same way (makensis runs the command on each).
signing() { [ -n "${FERROWICK_SIGN_PFX:-}" ]; }
sign() { bash "$ROOT/scripts/windows/sign.sh" "$@"; }

# Stages the program of $1 (a build folder) in $2 and packs the installer $3 from it; extra
# arguments go to makensis.
stage() {
  local build=$1 stage=$2 out=$3
  shift 3
  step "staging and installer ($(basename "$out"))"
  rm -rf "$stage"
  mkdir -p "$stage/assets"
  cp "$build/src/ferrowick.exe" "$stage/"
  cp "$build/src/cli/ferrowick-cli.exe" "$stage/"
  cp assets/icon.ico "$stage/assets/"
  copy_runtime "$stage"
  # The program keeps its symbol table (crash reports name its functions from it), the
  # libraries go without theirs; nothing keeps debug data.
  find "$stage" -name '*.dll' -print0 | xargs -0 $TRIPLE-strip --strip-unneeded
  find "$stage" -name '*.exe' -print0 | xargs -0 $TRIPLE-strip --strip-debug
  local nsis_sign=()
  if signing; then
    sign "$stage/ferrowick.exe"
    sign "$stage/ferrowick-cli.exe"
    nsis_sign=(-DSIGN="bash \"$ROOT/scripts/windows/sign.sh\"")
    echo "   signed with $(basename "$FERROWICK_SIGN_PFX")${FERROWICK_SIGN_TIMESTAMP_URL:+, time-stamped}"
  else
    echo "   unsigned: FERROWICK_SIGN_PFX names no certificate"
  fi
  # The installer keeps each file's time: the time of the last commit, not of this build.
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  installer_files "$stage" >"$stage.nsh"
  local size_kb
  size_kb=$(du -sk --apparent-size "$stage" | cut -f1)
  makensis -V2 -DVERSION="$VERSION" -DFILES="$stage.nsh" -DSIZE_KB="$size_kb" \
    -DOUTFILE="$out" -DICON="$ROOT/assets/icon.ico" -DLANGDIR="$ROOT/scripts/windows/lang" \
    "${nsis_sign[@]}" "$@" scripts/windows-installer.nsi
  ls -l "$out"
  step_done
}

# Every test under Wine, in a private prefix in the build folder, with the runtime beside each
# test program. QtTest output does not pass a pipe under Wine: each test writes its own file.
run_tests() {
  step "tests under Wine"
  export WINEPREFIX=$BUILD/wineprefix WINEDEBUG=-all WINEARCH=win64
  if [ ! -f "$WINEPREFIX/.ferrowick-ready" ]; then
    new_wine_prefix "$WINEPREFIX"
    touch "$WINEPREFIX/.ferrowick-ready"
  fi
  check_curl
  local filter=${1:-.}
  local tests=() t dir
  while IFS= read -r t; do tests+=("$t"); done < <(find "$BUILD/tests" -name 'test_*.exe' | sort)
  for dir in $(printf '%s\n' "${tests[@]}" | xargs -n1 dirname | sort -u); do
    copy_runtime "$dir"
    cp -u "$PREFIX/bin/Qt6Test.dll" "$dir/"
  done
  # The tests start the programs where they were built: the window needs its platform plugin
  # beside it, and neither program may depend on the folder a test starts it in.
  copy_runtime "$BUILD/src"
  copy_runtime "$BUILD/src/cli"
  mkdir -p "$BUILD/test-results"
  local failed=() passed=0
  for t in "${tests[@]}"; do
    local name
    name=$(basename "$t" .exe)
    [[ $name =~ $filter ]] || continue
    local out=$BUILD/test-results/$name.txt
    rm -f "$out"
    local rc=0
    run_one "$t" "$out" || rc=$?
    if [ $rc -eq 0 ]; then
      passed=$((passed + 1))
      printf '   %-40s ok   %s\n' "$name" "$(grep -E '^Totals' "$out" || true)"
    else
      failed+=("$name")
      if [ $rc -eq 200 ]; then
        printf '   %-40s FAIL (finished its report, then did not end within %s s)\n' "$name" "$LINGER"
      else
        printf '   %-40s FAIL (%s)\n' "$name" "$rc"
      fi
      # The failures and where they are first, then the totals; skips only if room is left.
      { grep -aE -A1 '^FAIL' "$out"; grep -aE '^Totals' "$out"; grep -aE '^SKIP' "$out" | head -5; } 2>/dev/null \
        | head -30 | sed 's/^/      /' || true
    fi
  done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  step_done
  echo "   $passed passed, ${#failed[@]} failed ${failed[*]:-}"
  [ ${#failed[@]} -eq 0 ]
}
# libcurl as the program links it (find_package(CURL), CURL::libcurl): Schannel, the Windows
# certificate store option and one request to a local server, under Wine.
check_curl() {
  step "libcurl probe under Wine"
  local probe=$BUILD/curl-probe
  cmake -S scripts/windows -B "$probe" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$probe" >/dev/null
  cp -u "$PREFIX/bin/libcurl.dll" "/usr/$TRIPLE/lib/zlib1.dll" "$probe/"
  mkdir -p "$probe/www" && echo probe >"$probe/www/index.html"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$probe/www" >/dev/null 2>&1 &
  local server=$!
  sleep 1
  local rc=0
  "$WINE" "$probe/curl_probe.exe" "http://127.0.0.1:$port/" </dev/null | sed 's/^/   /' || rc=$?
  kill "$server"
  step_done
  return $rc
}

# One test program under Wine; its status, or 200 when it wrote its whole report but did not
# end within LINGER seconds after that: it hangs in its exit, which is a fault of its own (a
# normal one ends within a second), and waiting for the whole time limit would only delay the run.
LINGER=30
run_one() {
  local t=$1 out=$2
  # Wine keeps the host's QT_* variables (they may hold host paths) from Windows programs and
  # passes WINEQT_* under the plain name instead. The offscreen platform reads fonts from a
  # folder only: the same DejaVu fonts as the Linux tests.
  (cd "$(dirname "$t")" && exec env WINEQT_QPA_PLATFORM=offscreen \
    WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu' timeout "${FERROWICK_TEST_TIMEOUT:-600}" \
    "$WINE" "$t" -o "$(winepath_of "$out"),txt" </dev/null >/dev/null 2>&1) &
  local pid=$! finished_at=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ $finished_at -eq 0 ] && grep -qa '^\*\*\*\*\*\*\*\*\* Finished testing of' "$out" 2>/dev/null; then
      finished_at=$(date +%s)
    fi
    if [ $finished_at -ne 0 ] && [ $(( $(date +%s) - finished_at )) -ge $LINGER ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return 200
    fi
    sleep 0.5
  done
  wait "$pid"
}

winepath_of() { echo "Z:${1//\//\\}"; }

# Signs a second installer with a certificate made for this run and verifies every signature.
check_signing() {
  step "signing with a certificate made for the test"
  local dir=$BUILD/signed rc=0
  rm -rf "$dir"
  mkdir -p "$dir"
  local pass
  pass=$(openssl rand -hex 16)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ferrowick sinov imzosi" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$dir/key.pem" -in "$dir/cert.pem" -out "$dir/cert.p12" \
    -passout fd:3 3<<<"$pass"
  FERROWICK_SIGN_PFX=$dir/cert.p12 FERROWICK_SIGN_PASSWORD=$pass \
    stage "$BUILD" "$dir/stage" "$dir/Ferrowick-$VERSION-setup.exe" >"$dir/stage.log" 2>&1 ||
    { sed "s/$pass/***/g" "$dir/stage.log" | tail -20; return 1; }
  grep -q "$pass" "$dir/stage.log" && { echo "   FAIL: the password reached the output"; rc=1; }
  local f
  for f in "$dir/stage/ferrowick.exe" "$dir/stage/ferrowick-cli.exe" "$dir/Ferrowick-$VERSION-setup.exe"; do
    if osslsigncode verify -in "$f" -CAfile "$dir/cert.pem" >"$dir/verify.log" 2>&1; then
      echo "   $(basename "$f"): signature verified"
    else
      echo "   FAIL: $(basename "$f"): $(grep -iE 'fail|error' "$dir/verify.log" | head -1)"
      rc=1
    fi
  done
  rm -f "$dir/key.pem" "$dir/cert.p12"
  step_done
  return $rc
}

reg_value() { # key value: the data of a registry value in $WINEPREFIX, or nothing
  "$WINE" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^  /, ""); print }'
}

# The installer under Wine, as a user meets it: an earlier version installed first, this one
# over it, again while the program runs, then the uninstaller; the data folder stays throughout.
# With the signed installer, the uninstaller it writes is verified too.
check_installer() {
  local setup=$1
  step "installer under Wine"
  new_wine_prefix "$BUILD/wineprefix-install"
  local user=${USER:-$(id -un)} rc=0
  local local_appdata=$WINEPREFIX/drive_c/users/$user/AppData/Local
  local dir=$local_appdata/Programs/Ferrowick data=$local_appdata/FerrowickGUI
  local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ferrowick'
  fail() { echo "   FAIL: $*"; rc=1; }

  # The earlier version: the program and a file this version no longer has.
  local old=$BUILD/installer-old
  rm -rf "$old"
  mkdir -p "$old/stage"
  cp "$BUILD/stage/ferrowick.exe" "$old/stage/"
  echo old >"$old/stage/gone-in-$VERSION.dll"
  installer_files "$old/stage" >"$old/files.nsh"
  makensis -V2 -DVERSION=0.9.0 -DFILES="$old/files.nsh" -DSIZE_KB=1 -DOUTFILE="$old/setup.exe" \
    -DICON="$ROOT/assets/icon.ico" -DLANGDIR="$ROOT/scripts/windows/lang" scripts/windows-installer.nsi >/dev/null
  "$WINE" "$old/setup.exe" /S && /usr/lib/wine/wineserver -w
  [ -f "$dir/gone-in-$VERSION.dll" ] || fail "the earlier version did not install"
  mkdir -p "$data/logs"
  printf '{\r\n  "workspace_dir": "C:\\\\users\\\\%s",\r\n  "setup_done": true\r\n}' "$user" >"$data/settings.json"
  cp "$data/settings.json" "$old/settings.json"

  "$WINE" "$setup" /S && /usr/lib/wine/wineserver -w || fail "installing over the earlier version: status $?"
  [ ! -e "$dir/gone-in-$VERSION.dll" ] || fail "a file of the earlier version stayed"
  cmp -s "$dir/ferrowick.exe" "$BUILD/signed/stage/ferrowick.exe" || fail "ferrowick.exe is not this version's"
  [ "$(reg_value "$key" DisplayVersion)" = "$VERSION" ] || fail "DisplayVersion: $(reg_value "$key" DisplayVersion)"
  [ -n "$(reg_value "$key" Publisher)" ] || fail "no Publisher"
  [ -n "$(reg_value "$key" DisplayIcon)" ] || fail "no DisplayIcon"
  local size
  size=$(reg_value "$key" EstimatedSize)
  [ $(( size )) -gt 1000 ] || fail "EstimatedSize: $size"
  if [ -f "$BUILD/signed/cert.pem" ]; then
    osslsigncode verify -in "$dir/uninstall.exe" -CAfile "$BUILD/signed/cert.pem" >/dev/null 2>&1 ||
      fail "the uninstaller's signature does not verify"
  fi

  # Again while the program runs: the installer closes it (silently: without asking). A Wine
  # server that still runs from the commands above has no display: wait for it to end.
  /usr/lib/wine/wineserver -w
  local running
  running=$(xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" "$2" -platform windows >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 60); do
      xdotool search --name "^Ferrowick v" >/dev/null 2>&1 && break
      sleep 1
    done
    if ! xdotool search --name "^Ferrowick v" >/dev/null 2>&1; then
      import -window root "$4"
      echo "the program did not open its window (the screen: $4)"
      exit 1
    fi
    "$1" "$3" /S || { echo "the installer ended with status $?"; exit 1; }
    for _ in $(seq 20); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.5; done
    echo "the program still runs"
    exit 1
  ' _ "$WINE" "$dir/ferrowick.exe" "$setup" "$BUILD/installer-running.png") || fail "while running: $running"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -f "$dir/ferrowick.exe" ] || fail "no ferrowick.exe after installing while it ran"

  "$WINE" "$dir/uninstall.exe" /S && /usr/lib/wine/wineserver -w
  sleep 2
  /usr/lib/wine/wineserver -w
  [ ! -e "$dir/ferrowick.exe" ] || fail "the uninstaller left ferrowick.exe"
  [ -z "$(reg_value "$key" DisplayName)" ] || fail "the uninstall entry stayed"
  cmp -s "$data/settings.json" "$old/settings.json" || fail "the data folder did not stay"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ $rc -eq 0 ] && echo "   installed over 0.9.0, again while the program ran, uninstalled; data folder kept"
  step_done
  return $rc
}

# Two builds from the same sources in two folders give the same bytes: every staged file and
# the installer. $1, $2: the staged folder and the installer of one build; $3: the folder of
# another, built here.
check_reproducible() {
  local stage_a=$1 setup_a=$2 b=$3 f rc=0
  rm -rf "$b"
  build_program "$b" ferrowick ferrowick-cli >/dev/null
  stage "$b" "$b/stage" "$b/setup.exe" >/dev/null
  step "comparing two builds ($(basename "$(dirname "$stage_a")"), $(basename "$b"))"
  while IFS= read -r f; do
    cmp -s "$stage_a/$f" "$b/stage/$f" || { echo "   FAIL: differs: $f"; rc=1; }
  done < <(cd "$stage_a" && find . -type f | sort)
  cmp -s "$setup_a" "$b/setup.exe" || { echo "   FAIL: the installers differ"; rc=1; }
  [ $rc -eq 0 ] && echo "   $(cd "$stage_a" && find . -type f | wc -l) files and the installer are the same bytes"
  step_done
  return $rc
}

if [ "$MODE" = cache ]; then
  # Whether the Windows libraries are built already (for CI).
  install_tools >/dev/null
  resolve_versions
  done_mark json && done_mark openssl && done_mark libzip && done_mark curl && done_mark qt
  exit
fi

t0=$(date +%s)
install_tools
resolve_versions
echo "== Windows libraries from Debian's sources:"
versions_text | sed 's/^/   /'
build_libraries
mkdir -p "$BUILD"
cp "$PREFIX/versions.txt" "$BUILD/library-versions.txt"
[ "$MODE" = libs ] && exit 0
SETUP=$BUILD/Ferrowick-$VERSION-setup.exe
if [ "$MODE" = repro ]; then
  a=$ROOT/build/windows-repro-a
  rm -rf "$a"
  build_program "$a" ferrowick ferrowick-cli >/dev/null
  stage "$a" "$a/stage" "$a/setup.exe" >/dev/null
  check_reproducible "$a/stage" "$a/setup.exe" "$ROOT/build/windows-repro-b"
  echo "== Windows leg: $(( $(date +%s) - t0 )) s"
  exit 0
fi
build_program "$BUILD"
stage "$BUILD" "$BUILD/stage" "$SETUP"
if [ "$MODE" = test ]; then
  status=0
  run_tests "$@" || status=1
  if [ $# -eq 0 ]; then
    check_signing || status=1
    check_installer "$BUILD/signed/Ferrowick-$VERSION-setup.exe" || status=1
    check_reproducible "$BUILD/stage" "$SETUP" "$ROOT/build/windows-repro" || status=1
  fi
  [ $status -eq 0 ] || exit 1
fi
echo "== Windows leg: $(( $(date +%s) - t0 )) s"
