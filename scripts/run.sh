#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Ferrowick and starts it. Arguments go to the program
# (Qt's own options, for example -platform offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROWICK_BUILD_TESTS=OFF -DFERROWICK_BUILD_BENCH=OFF
cmake --build build/release --parallel

# A desktop program needs a display; without one Qt would only fail or wait. A chosen Qt
# platform (QT_QPA_PLATFORM) is taken as the user's own answer to that.
if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
  && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: Ferrowick is a desktop program, and DISPLAY and WAYLAND_DISPLAY are unset. To try it on a virtual display: xvfb-run -a bash scripts/run.sh (the program is built; xvfb-run is installed)." >&2
  exit 1
fi

exec build/release/src/ferrowick "$@"
