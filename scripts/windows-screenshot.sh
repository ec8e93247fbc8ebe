#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Screenshots of the Windows program under Wine on a virtual display, with Qt's real windows
# platform plugin, from the installer that scripts/windows.sh made:
#
#   bash scripts/windows-screenshot.sh OUT.png [SECONDS]     # installs silently, starts the
#                                                            # program, saves the screen
#   bash scripts/windows-screenshot.sh --installer FOLDER    # every page the installer and the
#                                                            # uninstaller show, one PNG each
#
# The screen is read by ImageMagick's import, which reads the X display as it is. The Wine
# prefix shows the program's Windows fonts as DejaVu fonts (see scripts/windows/wine-prefix.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$PWD/build/windows
WINE=/usr/lib/wine/wine64

pkgs=(xvfb xauth wine64 imagemagick xdotool fonts-dejavu-core)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

WINE_USER=${USER:-$(id -un)}
setup=$(ls "$BUILD"/Ferrowick-*-setup.exe | tail -1)
# shellcheck source=windows/wine-prefix.sh
. scripts/windows/wine-prefix.sh
new_wine_prefix "$BUILD/wineprefix-shot"
local_appdata=$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Local
program=$local_appdata/Programs/Ferrowick/ferrowick.exe

# Settings with a workspace, so that the program opens its main window rather than the wizard.
workspace_settings() {
  local data=$local_appdata/FerrowickGUI work=$WINEPREFIX/drive_c/users/$WINE_USER/ilovalar
  mkdir -p "$data" "$work/dokon/android/app"
  printf 'name: dokon\nversion: 1.4.1+18\n' >"$work/dokon/pubspec.yaml"
  printf '{\r\n  "workspace_dir": "C:\\\\users\\\\%s\\\\ilovalar",\r\n  "setup_done": true\r\n}' "$WINE_USER" \
    >"$data/settings.json"
}

if [ "${1:-}" = --installer ]; then
  OUT=$(realpath -m "${2:?usage: windows-screenshot.sh --installer FOLDER}")
  rm -rf "$OUT"
  mkdir -p "$OUT"
  workspace_settings
  # Each page: wait for it, save the screen, press a key in the newest window of that title.
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -e
    wine=$1 setup=$2 out=$3 program=$4
    shot() { sleep "${2:-3}"; import -window root "$out/$1.png"; }
    press() { # title key
      local id
      id=$(xdotool search --sync --name "$1" | tail -1)
      xdotool windowfocus --sync "$id" key "$2"
    }
    "$wine" "$setup" &
    shot 1-folder; press "o.rnatish" Return
    shot 2-finished 8
    press "o.rnatish" space; press "o.rnatish" Return   # without opening the program
    wait
    [ -f "$program" ] || { echo "not installed: $program" >&2; exit 1; }

    # Again while the program runs: the installer asks to close it.
    "$wine" "$program" -platform windows >/dev/null 2>&1 &
    xdotool search --sync --name "^Ferrowick v" >/dev/null
    sleep 3
    "$wine" "$setup" &
    again=$!
    sleep 3; press "o.rnatish" Return
    shot 3-running; press "o.rnatish" Return   # the installing page, asking to close it
    sleep 8; press "o.rnatish" space; press "o.rnatish" Return
    wait $again

    "$wine" "$(dirname "$program")/uninstall.exe" &
    shot 4-uninstall; press "o.chirish" Return
    shot 5-uninstalled 8; press "o.chirish" Return
    sleep 3

    # Cancelling asks first.
    "$wine" "$setup" &
    sleep 3; press "o.rnatish" Escape
    shot 6-cancel; press "o.rnatish" Return
    sleep 2
    /usr/lib/wine/wineserver -k 2>/dev/null || true
  ' _ "$WINE" "$setup" "$OUT" "$program"
  ls "$OUT"/*.png
  exit 0
fi

OUT=$(realpath -m "${1:?usage: windows-screenshot.sh OUT.png [SECONDS]}")
WAIT=${2:-20}
"$WINE" "$setup" /S
/usr/lib/wine/wineserver -w
[ -f "$program" ] || { echo "not installed: $program" >&2; exit 1; }

# A workspace with one app, so the window shows a row rather than the setup wizard.
workspace_settings

xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  "$0" "$1" -platform windows &
  pid=$!
  sleep "$2"
  import -window root "$3"
  kill $pid 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
' "$WINE" "$program" "$WAIT" "$OUT"
echo "$OUT"
