#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Extra arguments go to ctest (for example: -R test_settings).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROWICK_SANITIZE=ON -DFERROWICK_WERROR=ON
cmake --build build/asan --parallel
bash scripts/with-keyring.sh ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)" "$@"
