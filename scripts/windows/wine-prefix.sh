# SPDX-License-Identifier: MIT
# Sourced by scripts/windows.sh and scripts/windows-screenshot.sh: a fresh 64-bit Wine prefix.
#
# The program's style sheet names the fonts of Windows (Segoe UI, Consolas: on every Windows
# since Vista), which Wine lacks; the font Wine falls back to among the DejaVu fonts draws no
# text in line edits. The prefix maps them to DejaVu Sans and DejaVu Sans Mono
# (fonts-dejavu-core), which Wine takes from the host.
new_wine_prefix() { # $1: folder; exports WINEPREFIX
  export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win64
  rm -rf "$WINEPREFIX"
  DISPLAY= /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  local f
  for f in "Segoe UI=DejaVu Sans" "Consolas=DejaVu Sans Mono"; do
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${f%%=*}" /d "${f#*=}" /f >/dev/null 2>&1
  done
  /usr/lib/wine/wineserver -w
}
