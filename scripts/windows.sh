#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program, cross-built on Debian 12 and packed as an installer:
#
#   bash scripts/windows.sh          # libraries, program, tests, installer
#   bash scripts/windows.sh libs     # only the Windows libraries
#   bash scripts/windows.sh cache    # status 0 when the Windows libraries are built already
#   bash scripts/windows.sh test     # the same, then every test under Wine (extra arguments:
#                                    # a regular expression of test names)
#
# The Windows libraries are built from Debian's own sources into a cache outside the work tree,
# ~/.cache/ferrowick-mingw/<versions> (FERROWICK_MINGW_CACHE moves it); each step is skipped
# when its result is already there. The program lands in build/windows, the installer in
# build/windows/Ferrowick-<version>-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

MODE=${1:-build}
[ $# -gt 0 ] && shift

# Source versions of Debian 12 whose Debian diff the archive serves.
QT_VER=6.4.2+dfsg-10
OPENSSL_VER=3.0.20-1~deb12u2
LIBZIP_VER=1.7.3-1
CURL_VER=7.88.1-10+deb12u15
JSON_VER=3.11.2-2
TRIPLE=x86_64-w64-mingw32

JOBS=${FERROWICK_JOBS:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
CACHE_ROOT=${FERROWICK_MINGW_CACHE:-$HOME/.cache/ferrowick-mingw}
tag() { echo "${1%%-*}" | sed 's/+dfsg//'; }
PREFIX=$CACHE_ROOT/qt$(tag $QT_VER)-openssl$(tag $OPENSSL_VER)-libzip$(tag $LIBZIP_VER)-curl$(tag $CURL_VER)-json$(tag $JSON_VER)
WORK=$CACHE_ROOT/work
BUILD=$ROOT/build/windows
STAGE=$BUILD/stage
WINE=/usr/lib/wine/wine64
export FERROWICK_MINGW_PREFIX=$PREFIX

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

step_start=0
step() { step_start=$(date +%s); echo "== $*"; }
step_done() { echo "   $(( $(date +%s) - step_start )) s"; }
done_mark() { [ -f "$PREFIX/.done-$1" ]; }
mark() { touch "$PREFIX/.done-$1"; }

install_tools() {
  bash scripts/install-deps.sh
  local pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 nsis dpkg-dev
    xvfb xauth)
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
  $SUDO apt-get update -qq
}

# Unpacks Debian's source of package $1 at version $2 (with Debian's patches) into $WORK/$1.
fetch_source() {
  local pkg=$1 ver=$2
  rm -rf "$WORK/$pkg"
  mkdir -p "$WORK/$pkg"
  (cd "$WORK/$pkg" && apt-get source -qq "$pkg=$ver" >/dev/null 2>&1 ||
    (cd "$WORK/$pkg" && apt-get source "$pkg=$ver"))
  find "$WORK/$pkg" -mindepth 1 -maxdepth 1 -type d | head -1
}

cmake_lib() {
  local src=$1 bld=$2
  shift 2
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
    ./Configure mingw64 shared no-tests --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" \
      --libdir=lib --openssldir="$dir" >"$WORK/openssl.log" 2>&1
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
  mkdir -p "$PREFIX" "$WORK"
  if done_mark json && done_mark openssl && done_mark libzip && done_mark curl && done_mark qt; then
    echo "== Windows libraries: cached in $PREFIX"
    return 0
  fi
  ensure_deb_src
  build_json
  build_openssl
  build_libzip
  build_curl
  build_qt
  rm -rf "$WORK"
}

build_program() {
  step "program and tests"
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFERROWICK_WERROR=ON -DFERROWICK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" --parallel "$JOBS"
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
  styles/qwindowsvistastyle.dll imageformats/qico.dll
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
installer_files() {
  local dir f win
  echo '!macro FERROWICK_INSTALL_FILES'
  while IFS= read -r dir; do
    win=${dir#.}; win=${win#/}; win=${win//\//\\}
    echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
    find "$STAGE/$dir" -mindepth 1 -maxdepth 1 -type f | sort | while IFS= read -r f; do
      echo "  File \"$f\""
    done
  done < <(cd "$STAGE" && find . -type d | sort)
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro FERROWICK_UNINSTALL_FILES'
  (cd "$STAGE" && find . -type f | sort) | while IFS= read -r f; do
    win=${f#./}; echo "  Delete \"\$INSTDIR\\${win//\//\\}\""
  done
  (cd "$STAGE" && find . -mindepth 1 -type d | sort -r) | while IFS= read -r dir; do
    win=${dir#./}; echo "  RMDir \"\$INSTDIR\\${win//\//\\}\""
  done
  echo '!macroend'
}

stage() {
  step "staging and installer"
  rm -rf "$STAGE"
  mkdir -p "$STAGE/assets"
  cp "$BUILD/src/ferrowick.exe" "$STAGE/"
  cp "$BUILD/src/cli/ferrowick-cli.exe" "$STAGE/"
  cp assets/icon.ico "$STAGE/assets/"
  copy_runtime "$STAGE"
  # The program keeps its symbol table (crash reports name its functions from it), the
  # libraries go without theirs; nothing keeps debug data.
  find "$STAGE" -name '*.dll' -print0 | xargs -0 $TRIPLE-strip --strip-unneeded
  find "$STAGE" -name '*.exe' -print0 | xargs -0 $TRIPLE-strip --strip-debug
  local version
  version=$(sed -n 's/^project(Ferrowick VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  installer_files >"$BUILD/installer-files.nsh"
  makensis -V2 -DVERSION="$version" -DFILES="$BUILD/installer-files.nsh" \
    -DOUTFILE="$BUILD/Ferrowick-$version-setup.exe" -DICON="$ROOT/assets/icon.ico" scripts/windows-installer.nsi
  ls -l "$BUILD/Ferrowick-$version-setup.exe"
  step_done
}

# Every test under Wine, in a private prefix in the build folder, with the runtime beside each
# test program. QtTest output does not pass a pipe under Wine: each test writes its own file.
run_tests() {
  step "tests under Wine"
  export WINEPREFIX=$BUILD/wineprefix WINEDEBUG=-all WINEARCH=win64
  if [ ! -f "$WINEPREFIX/.ferrowick-ready" ]; then
    DISPLAY= "$WINE" wineboot --init >/dev/null 2>&1
    "$WINE"server -w 2>/dev/null || /usr/lib/wine/wineserver -w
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
      grep -aE '^(FAIL|SKIP)|Loc:|^Totals' "$out" 2>/dev/null | head -20 | sed 's/^/      /' || true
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

if [ "$MODE" = cache ]; then
  # Whether the Windows libraries are built already (for CI).
  done_mark json && done_mark openssl && done_mark libzip && done_mark curl && done_mark qt
  exit
fi

t0=$(date +%s)
install_tools
build_libraries
[ "$MODE" = libs ] && exit 0
build_program
stage
if [ "$MODE" = test ]; then
  run_tests "$@"
fi
echo "== Windows leg: $(( $(date +%s) - t0 )) s"
