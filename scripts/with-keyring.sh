#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command inside a private D-Bus session with an unlocked GNOME keyring, so that the
# secret store's keyring cipher meets a real Secret Service. The keyring lives in a temporary
# home that is removed afterwards; its password is random and never printed.
set -euo pipefail

if [ -z "${FERROWICK_IN_KEYRING_SESSION:-}" ]; then
  export FERROWICK_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

keyring_home=$(mktemp -d)
cleanup() {
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$keyring_home"
}
trap cleanup EXIT

export XDG_DATA_HOME="$keyring_home/data"
export XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

password=$(head -c 24 /dev/urandom | base64)
eval "$(printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
unset password
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID

"$@"
