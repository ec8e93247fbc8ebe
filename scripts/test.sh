#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing and runs every test twice: built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and built as a packager builds it (Release), where inlining and
# other optimisations change what the sanitizer build cannot show. Extra arguments go to both
# ctest runs (for example: -R test_settings). The Release tree is also packed and checked as a
# Debian package (scripts/deb.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROWICK_SANITIZE=ON -DFERROWICK_WERROR=ON
cmake --build build/asan --parallel
# The benchmarks are built with the sanitizer build; the Release leg only needs the tests.
cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWICK_WERROR=ON \
  -DFERROWICK_BUILD_BENCH=OFF
cmake --build build/release-tests --parallel
# The Debian package from the Release tree, with its checks.
bash scripts/deb.sh build/release-tests

echo "== tests: sanitizer build (build/asan)"
bash scripts/with-keyring.sh ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" "$@"
echo "== tests: Release build (build/release-tests)"
bash scripts/with-keyring.sh ctest --test-dir build/release-tests --output-on-failure --parallel "$(nproc)" "$@"
