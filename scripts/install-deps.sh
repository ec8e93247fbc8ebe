#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs everything Ferrowick needs to build, run and test, from Debian's packages.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
  # lrelease for the Uzbek translation of Qt's own texts
  qt6-tools-dev qt6-l10n-tools
  qtkeychain-qt6-dev libssl-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev
  libgl-dev
  # tests: session bus, a real keyring, a headless display, zip tooling for fixtures
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth zip unzip python3
  # the command line's JSON is held to its documented schema
  python3-jsonschema
  # screenshots under a virtual display need a font
  fonts-dejavu-core
  # benchmarks: the upload is measured against curl
  curl
  # the Debian package (scripts/deb.sh): dpkg-shlibdeps, and the checks of its metainfo and menu entry
  dpkg-dev appstream desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
