#!/usr/bin/env bash
# Screenshots of the running terminal on virtual screens: a 1080 x 1920 panel in the tablet
# layout and a 1920 x 1080 desktop in the desktop layout. Builds nothing.
#
#   tools/screenshots.sh BUILD_DIR OUT_DIR [DEMO_DIR]
#
# DEMO_DIR holds quenlo.ini and the demo databases (default BUILD_DIR/demo, made by
# `tools/dev.sh run` or `quenlo-demo-db BUILD_DIR/demo`). Writes OUT_DIR/tablet-1080x1920.png
# and OUT_DIR/desktop-1920x1080.png. QUENLO_SCREENSHOT_WAIT (seconds, default 4) is how long
# the terminal runs before the picture is taken, so that its first refresh is on screen.
set -euo pipefail

# Runs inside the virtual screen: start the terminal, wait for its window, let it refresh,
# take the whole screen, end the terminal.
shoot() {
  local quenlo=$1 ini=$2 layout=$3 png=$4 wait=$5
  # the real X screen, whatever the caller set for tests
  env -u QT_QPA_PLATFORM "$quenlo" --config "$ini" --layout "$layout" &
  local pid=$!
  if [ -x /usr/bin/xdotool ]; then
    local window=""
    for _ in $(seq 1 40); do
      window=$(/usr/bin/xdotool search --onlyvisible --name '^Quenlo$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    # No window manager runs on the virtual screen; the terminal fills it by itself.
  fi
  sleep "$wait"
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "the terminal ended before the screenshot ($layout)" >&2
    return 1
  fi
  /usr/bin/import -window root "$png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = "--on-screen" ]; then
  shift
  shoot "$@"
  exit
fi

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR [DEMO_DIR]" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
mkdir -p "$2"
OUT=$(cd "$2" && pwd)
DEMO=${3:-$BUILD/demo}
WAIT=${QUENLO_SCREENSHOT_WAIT:-4}
QUENLO=$BUILD/bin/quenlo
SELF=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

[ -x "$QUENLO" ] || { echo "not built: $QUENLO" >&2; exit 1; }
[ -f "$DEMO/quenlo.ini" ] || { echo "no demo settings: $DEMO/quenlo.ini" >&2; exit 1; }
for tool in /usr/bin/xvfb-run /usr/bin/import; do
  [ -x "$tool" ] || { echo "missing $tool (tools/install-deps.sh installs it)" >&2; exit 1; }
done

run_on_screen() {
  local screen=$1 layout=$2 png=$3
  /usr/bin/xvfb-run -a -s "-screen 0 ${screen}x24" \
    bash "$SELF" --on-screen "$QUENLO" "$DEMO/quenlo.ini" "$layout" "$png" "$WAIT"
  echo "$png"
}

run_on_screen 1080x1920 tablet "$OUT/tablet-1080x1920.png"
run_on_screen 1920x1080 desktop "$OUT/desktop-1920x1080.png"
