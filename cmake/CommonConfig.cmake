# SPDX-License-Identifier: MIT
# One interface target that every target of the project links: language level, warnings,
# Qt strictness and the optional sanitizers.
add_library(ferrowick_common INTERFACE)
target_compile_features(ferrowick_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

if(MSVC)
  target_compile_options(ferrowick_common INTERFACE /W4 /utf-8 /permissive-)
  if(FERROWICK_WERROR)
    target_compile_options(ferrowick_common INTERFACE /WX)
  endif()
else()
  target_compile_options(ferrowick_common INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
  if(FERROWICK_WERROR)
    target_compile_options(ferrowick_common INTERFACE -Werror)
  endif()
endif()

target_compile_definitions(ferrowick_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_BEFORE=0x060400
  $<$<PLATFORM_ID:Windows>:UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN>)

if(FERROWICK_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "FERROWICK_SANITIZE is for GCC and Clang")
  endif()
  target_compile_options(ferrowick_common INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_definitions(ferrowick_common INTERFACE _GLIBCXX_ASSERTIONS)
  target_link_options(ferrowick_common INTERFACE -fsanitize=address,undefined)
endif()
