#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pictures of the real window and its dialogs in the light and the dark theme at 1440 x 900,
# under a virtual X display, against a generated workspace, a stand-in toolchain and a local Play
# stand-in. Usage: bash scripts/screenshots.sh OUTPUT_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ]; then
  echo "usage: bash scripts/screenshots.sh OUTPUT_FOLDER" >&2
  exit 2
fi
out=$1

bash scripts/install-deps.sh
cmake -S . -B build/screens -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWICK_BUILD_TESTS=ON -DFERROWICK_BUILD_BENCH=OFF >/dev/null
cmake --build build/screens --target screenshot_tour --parallel
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1440x900x24" build/screens/tests/ui/screenshot_tour "$out"
