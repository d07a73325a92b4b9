#!/usr/bin/env bash
# Screenshots of the Windows build under Wine on a virtual 1080 x 1920 panel, as an operator
# sees it: the dashboard, the drawing, the drawing after a double tap, the help tab and its
# keypad. Builds nothing; German number formats as on a plant's tablet.
#
#   tools/windows/screenshots.sh [WINDOWS_BUILD] [OUT_DIR] [DEMO_DIR]
#
# Defaults: build-windows, build-windows/screenshots, build/demo (the Linux demo plant, made by
# `tools/dev.sh run`). The DLLs and Qt plugins come from QUENLO_WINDOWS_PREFIX, else the
# recipe's cache folder. The taps are mouse clicks at the tablet layout's places.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" = "--on-screen" ]; then
  shift
  exe=$1 ini=$2 out=$3
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 wine "$exe" --config "$ini" &
  sleep 15
  import -window root "$out/1-dashboard.png"
  xdotool mousemove 540 47 click 1; sleep 6          # the drawing's tab
  import -window root "$out/2-drawing.png"
  xdotool mousemove 540 700 click --repeat 2 --delay 80 1; sleep 5   # double tap on it
  import -window root "$out/3-drawing-zoomed.png"
  xdotool mousemove 975 47 click 1; sleep 3          # the help tab
  import -window root "$out/4-help.png"
  xdotool mousemove 338 161 click 1; sleep 3         # the first contact: the keypad
  import -window root "$out/5-keypad.png"
  wineserver -k
  exit 0
fi

WINBUILD=$(cd "${1:-$ROOT/build-windows}" && pwd)
OUT=${2:-$WINBUILD/screenshots}
DEMO=$(cd "${3:-$ROOT/build/demo}" && pwd)
PREFIX=${QUENLO_WINDOWS_PREFIX:-$(bash "$ROOT/tools/windows/build-deps.sh" --prefix)}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
windows() { printf 'Z:%s' "${1//\//\\}"; }

# The demo's settings with its folders as Wine sees them, in the tablet layout.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$DEMO"/*.sqlite "$DEMO/Maschine.ini" "$work/"
sed -e "s#^server=.*#server=Z:$work#" -e "s#^file=.*#file=Z:$work/Maschine.ini#" \
    -e 's#^layout=.*#layout=tablet#' "$DEMO/quenlo.ini" > "$work/quenlo.ini"

export WINEPREFIX=$WINBUILD/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH=$(windows "$PREFIX/bin") QT_PLUGIN_PATH=$(windows "$PREFIX/plugins")
xvfb-run -a -s "-screen 0 1080x1920x24" bash "$0" --on-screen "$WINBUILD/bin/quenlo.exe" \
  "$(windows "$work/quenlo.ini")" "$OUT"
ls "$OUT"/*.png
