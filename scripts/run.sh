#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Ferrowick and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWICK_BUILD_TESTS=OFF
cmake --build build/release --parallel

if [ -x build/release/src/ferrowick ]; then
  exec build/release/src/ferrowick "$@"
fi
echo "Ferrowick's core is built; the desktop window is not part of this version yet, so there is nothing to start."
