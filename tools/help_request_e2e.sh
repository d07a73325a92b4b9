#!/usr/bin/env bash
# End-to-end check of the help request, by taps and typing alone: starts the terminal on a
# fresh demo plant on a virtual 1080x1920 screen, taps the "Help" tab, taps contact 1, types a
# worker's personal code, and checks that the e-mail queue row 123 holds the request.
#
#   tools/help_request_e2e.sh [BUILD_DIR]     (default: build)
#   E2E_SHOTS=DIR  also saves screenshots of the steps into DIR
#
# Needs: the built terminal and demo builder (BUILD_DIR/bin), xvfb-run, xdotool, sqlite3.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)

if [ -z "${QUENLO_E2E_INNER:-}" ]; then
  export QUENLO_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1080x1920x24" "$0" "$BUILD"
fi

fail() { echo "FAIL: $*" >&2; shot failed; exit 1; }
shot() {
  if [ -n "${E2E_SHOTS:-}" ] && [ -x /usr/bin/import ]; then
    mkdir -p "$E2E_SHOTS"
    /usr/bin/import -window root "$E2E_SHOTS/help_e2e_$1.png" || true
  fi
}

WORK=$(mktemp -d)
APP_PID=""
cleanup() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# A fresh demo plant of our own, so that the shared demo stays as it was.
DEMO="$WORK/demo"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/quenlo-demo-db" "$DEMO" >/dev/null
KORVANEX="$DEMO/KORVANEX.sqlite"
MACHINE=$(tr -d '\r\n' <"$DEMO/Maschine.ini")
ADDRESS=$(sed -n 's/^contact1_address=//p' "$DEMO/quenlo.ini" | tr -d '\r')

# A worker with a four-character code and a name.
IFS='|' read -r PIN WORKER < <(sqlite3 "$KORVANEX" \
  "SELECT PIN, trim(coalesce(Vorname,'') || ' ' || coalesce(Nachname,'')) FROM Mitarbeiter
   WHERE length(PIN) = 4 AND PIN GLOB '[0-9][0-9][0-9][0-9]'
     AND trim(coalesce(Vorname,'') || coalesce(Nachname,'')) <> '' ORDER BY rowid LIMIT 1")
[ -n "$PIN" ] || fail "the demo plant has no worker with a four-digit code"
BEFORE=$(sqlite3 "$KORVANEX" "SELECT V_Message FROM email_server WHERE sql_id = 123")
ROWS_BEFORE=$(sqlite3 "$KORVANEX" "SELECT COUNT(*) FROM email_server")
echo "machine $MACHINE, contact 1 <$ADDRESS>, worker $WORKER"

"$BUILD/bin/quenlo" --config "$DEMO/quenlo.ini" --layout tablet >"$WORK/quenlo.log" 2>&1 &
APP_PID=$!

WID=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quenlo$' | head -n1) || fail "no terminal window"
sleep 3 # start-up: connect and first refresh
kill -0 "$APP_PID" 2>/dev/null || fail "the terminal ended: $(cat "$WORK/quenlo.log")"
xdotool windowfocus --sync "$WID" 2>/dev/null || true

eval "$(xdotool getwindowgeometry --shell "$WID")" # X, Y, WIDTH, HEIGHT
echo "window ${WIDTH}x${HEIGHT} at $X,$Y"
TABS=49 # tab header height

tap() {
  xdotool mousemove --sync "$1" "$2" click 1
  sleep 1
}

# "Help" is the last of the five visible tab headers, which share the width.
tap $((X + WIDTH * 9 / 10)) $((Y + TABS / 2))
shot 1_help_tab

# Contact 1 at 40,30 673x120 on the page (design 1080x1871, scaled to fit, centred).
read -r CX CY < <(awk -v w="$WIDTH" -v h="$HEIGHT" -v t="$TABS" -v x="$X" -v y="$Y" 'BEGIN {
  ph = h - t; s = w / 1080; if (ph / 1871 < s) s = ph / 1871
  ox = (w - 1080 * s) / 2
  printf "%d %d\n", x + ox + (40 + 673 / 2) * s, y + t + (30 + 120 / 2) * s }')
tap "$CX" "$CY"
shot 2_contact

xdotool type --delay 150 "$PIN"
shot 3_typed

# The row is written before the confirmation appears.
EXPECTED_START="Maschine: $MACHINE      -      Fertigungsauftrag: "
EXPECTED_WORKER="      -      Mitarbeiter: $WORKER      -      Datum: $(date +%d.%m.%Y) "
for _ in $(seq 1 60); do
  ROW=$(sqlite3 "$KORVANEX" "SELECT V_Message FROM email_server WHERE sql_id = 123")
  [ "$ROW" != "$BEFORE" ] && break
  sleep 0.5
done
shot 4_message
[ "$ROW" != "$BEFORE" ] || fail "queue row 123 unchanged"

IFS='|' read -r TO FROM USER COMPUTER SUBJECT < <(sqlite3 "$KORVANEX" \
  "SELECT Empfaenger, Absender, V_User, V_Computer, Betreff FROM email_server WHERE sql_id = 123")
[ "$TO" = "$ADDRESS" ] || fail "Empfaenger is '$TO', expected '$ADDRESS'"
[ "$USER$COMPUTER" = "TabletTablet" ] || fail "V_User/V_Computer are '$USER'/'$COMPUTER'"
[ "$SUBJECT" = "Maschine $MACHINE benötigt Hilfe ..." ] || fail "Betreff is '$SUBJECT'"
case "$ROW" in
  "$EXPECTED_START"*"$EXPECTED_WORKER"*"      -            -      Mit freundlichen Grüßen      -      Ihr MDE-email-System") ;;
  *) fail "V_Message is '$ROW'" ;;
esac
[ "$(sqlite3 "$KORVANEX" "SELECT COUNT(*) FROM email_server")" = "$ROWS_BEFORE" ] || fail "rows were added to the queue"

# Confirm the message; the terminal goes on.
xdotool key --clearmodifiers Return
sleep 1
shot 5_done
kill -0 "$APP_PID" 2>/dev/null || fail "the terminal ended after the request"
echo "PASS: $ROW"
