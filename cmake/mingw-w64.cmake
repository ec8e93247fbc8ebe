# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and Qt need). The Windows libraries (Qt, OpenSSL, libzip, libcurl, nlohmann/json)
# live in one prefix that scripts/windows.sh builds: pass it as FERROWICK_MINGW_PREFIX (a cache
# variable or the environment variable of that name). Qt's build tools (moc, rcc, uic) are the
# host's own, from Debian's Qt of the same version.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERROWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERROWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERROWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FERROWICK_MINGW_TRIPLE}-windres)

if(NOT FERROWICK_MINGW_PREFIX AND DEFINED ENV{FERROWICK_MINGW_PREFIX})
  set(FERROWICK_MINGW_PREFIX "$ENV{FERROWICK_MINGW_PREFIX}")
endif()
if(NOT FERROWICK_MINGW_PREFIX)
  message(FATAL_ERROR "FERROWICK_MINGW_PREFIX is not set (the prefix of the Windows libraries that scripts/windows.sh builds)")
endif()
# try_compile projects get the same prefix.
set(ENV{FERROWICK_MINGW_PREFIX} "${FERROWICK_MINGW_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERROWICK_MINGW_PREFIX)

# Headers, libraries and packages only from the Windows prefix and the cross compiler's own
# folder (zlib); programs from the host.
set(CMAKE_FIND_ROOT_PATH "${FERROWICK_MINGW_PREFIX}" /usr/${FERROWICK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${FERROWICK_MINGW_PREFIX}")

set(PKG_CONFIG_EXECUTABLE ${FERROWICK_MINGW_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for the target")
set(ENV{PKG_CONFIG_LIBDIR} "${FERROWICK_MINGW_PREFIX}/lib/pkgconfig:/usr/${FERROWICK_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(QT_HOST_PATH /usr CACHE PATH "Host Qt")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of the host Qt")


# No link time in the PE headers: the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
