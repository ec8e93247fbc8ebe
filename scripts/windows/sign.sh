#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Signs one Windows program in place with Authenticode (osslsigncode, SHA-256):
#
#   FERROWICK_SIGN_PFX=cert.p12 FERROWICK_SIGN_PASSWORD=... bash scripts/windows/sign.sh FILE.exe
#
# FERROWICK_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping server, so that the
# signature stays valid after the certificate expires. The password reaches osslsigncode through
# a pipe, never on a command line or in a log.
set -euo pipefail
file=${1:?usage: sign.sh FILE}
pfx=${FERROWICK_SIGN_PFX:?FERROWICK_SIGN_PFX names no certificate}
[ -f "$pfx" ] || { echo "cannot sign $(basename "$file"): no certificate file $pfx" >&2; exit 1; }
args=(sign -pkcs12 "$pfx" -h sha256 -n Ferrowick -in "$file" -out "$file.signed")
if [ -n "${FERROWICK_SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$FERROWICK_SIGN_TIMESTAMP_URL")
fi
log=$(mktemp)
trap 'rm -f "$log" "$file.signed"' EXIT
if ! osslsigncode "${args[@]}" -readpass <(printf '%s' "${FERROWICK_SIGN_PASSWORD:-}") >"$log" 2>&1; then
  echo "cannot sign $(basename "$file"): $(grep -v '^$' "$log" | tail -1)" >&2
  exit 1
fi
mv "$file.signed" "$file"
