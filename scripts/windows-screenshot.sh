#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Windows installer that scripts/windows.sh made into a Wine prefix of its own, as
# a user would (silently, without administrator rights), starts the installed program on a
# virtual display with Qt's real windows platform plugin and saves the screen as a PNG:
#
#   bash scripts/windows-screenshot.sh OUT.png [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(realpath -m "${1:?usage: windows-screenshot.sh OUT.png [SECONDS]}")
WAIT=${2:-20}
BUILD=$PWD/build/windows
WINE=/usr/lib/wine/wine64

for p in x11-apps xvfb xauth wine64; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends x11-apps xvfb xauth wine64
    break
  fi
done

WINE_USER=${USER:-$(id -un)}
setup=$(ls "$BUILD"/Ferrowick-*-setup.exe | tail -1)
export WINEPREFIX=$BUILD/wineprefix-shot WINEDEBUG=-all WINEARCH=win64
rm -rf "$WINEPREFIX"
DISPLAY= "$WINE" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
"$WINE" "$setup" /S
/usr/lib/wine/wineserver -w
local_appdata=$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Local
program=$local_appdata/Programs/Ferrowick/ferrowick.exe
[ -f "$program" ] || { echo "not installed: $program" >&2; exit 1; }

# A workspace with one app, so the window shows a row rather than the setup wizard.
data=$local_appdata/FerrowickGUI
work=$WINEPREFIX/drive_c/users/$WINE_USER/ilovalar
mkdir -p "$data" "$work/dokon/android/app"
printf 'name: dokon\nversion: 1.4.1+18\n' >"$work/dokon/pubspec.yaml"
printf '{\r\n  "workspace_dir": "C:\\\\users\\\\%s\\\\ilovalar",\r\n  "setup_done": true\r\n}' "$WINE_USER" \
  >"$data/settings.json"

xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  "$0" "$1" -platform windows &
  pid=$!
  sleep "$2"
  xwd -root -silent >"$3.xwd"
  kill $pid 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
' "$WINE" "$program" "$WAIT" "$OUT"

# XWD (32-bit TrueColor, as Xvfb writes it) to PNG.
python3 - "$OUT.xwd" "$OUT" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
fields = struct.unpack('>25I', data[:100])
header_size, width, height = fields[0], fields[4], fields[5]
order, bpp, bpl, ncolors = fields[7], fields[11], fields[12], fields[19]
start = header_size + ncolors * 12
rows = []
for y in range(height):
    line = data[start + y * bpl:start + y * bpl + width * 4]
    px = bytearray()
    for x in range(width):
        b, g, r, _ = line[4 * x:4 * x + 4] if order == 0 else line[4 * x:4 * x + 4][::-1]
        px += bytes((r, g, b))
    rows.append(b'\0' + bytes(px))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 6)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
EOF
rm -f "$OUT.xwd"
echo "$OUT"
