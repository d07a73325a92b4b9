#!/usr/bin/env bash
# Shows that the Windows build's `quenlo.exe --snapshot` under Wine equals the Linux build's for
# every machine of the demo plant, over the embedded SQLite files and over SQL Server's protocol:
# the TDS test server on this machine, reached by the Linux build through FreeTDS and by the
# Windows build through Wine's ODBC bridge to the same FreeTDS. Running durations may differ by
# the seconds that passed between the two runs; everything else must be equal.
#
#   tools/windows/compare-snapshots.sh [LINUX_BUILD] [WINDOWS_BUILD]
#
# Defaults: build and build-windows of this checkout. The Windows build's DLLs and Qt plugins
# come from the cross-built libraries: QUENLO_WINDOWS_PREFIX, else the recipe's cache folder.
# Prints one line per machine and kind, then "Snapshots: N equal, N different"; exit code 1
# when one differs. Both sides run with German number formats (LC_ALL=de_DE.UTF-8).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX=$(realpath "${1:-$ROOT/build}")
WINDOWS=$(realpath "${2:-$ROOT/build-windows}")
PREFIX=${QUENLO_WINDOWS_PREFIX:-$(bash "$ROOT/tools/windows/build-deps.sh" --prefix)}

for f in "$LINUX/bin/quenlo" "$LINUX/bin/quenlo-demo-db" "$WINDOWS/bin/quenlo.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f (build both first)" >&2; exit 2; }
done

winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPREFIX=${WINEPREFIX:-$WINDOWS/wine} WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH; WINEPATH=$(winpath "$PREFIX/bin")
export QT_PLUGIN_PATH; QT_PLUGIN_PATH=$(winpath "$PREFIX/plugins")
export QT_QPA_PLATFORM=offscreen
# Only for the two programs: this machine need not have the German locale installed.
GERMAN=(env LC_ALL=de_DE.UTF-8)
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

plant=$work/plant
"$LINUX/bin/quenlo-demo-db" "$plant" >/dev/null
mapfile -t machines < <(python3 -c 'import sqlite3, sys
for (m,) in sqlite3.connect(sys.argv[1]).execute("SELECT Maschinen_Nr FROM INFO ORDER BY Maschinen_Nr"):
    print(m)' "$plant/MDE.sqlite")
machines+=(X99) # no such machine: the terminal's empty picture

# The demo files served over TDS, unencrypted; the password from the environment, as a plant
# may give it.
export QUENLO_DB_PASSWORD="demo-$RANDOM$RANDOM"
coproc SERVER { exec python3 "$ROOT/tools/tds-test-server" "$plant" --password "$QUENLO_DB_PASSWORD" 2>/dev/null; }
server_pid=$SERVER_PID
read -r first <&"${SERVER[0]}"
port=${first##*:}
[[ $first == "listening on 127.0.0.1:"* ]] || { echo "TDS test server: $first" >&2; exit 2; }

# Settings with paths relative to the INI file's folder: the same file serves both builds.
write_ini() { # FILE MACHINE_FILE KIND
  {
    sed -n '/^\[help\]/,/^$/p' "$plant/quenlo.ini"
    printf '[machine]\nfile=%s\n\n' "$2"
    if [ "$3" = sqlite ]; then
      printf '[database]\ndriver=sqlite\nserver=.\n'
    else
      printf '[database]\ndriver=mssql\nserver=127.0.0.1,%s\nlogin=mde_terminal\nencrypt=off\nodbc_driver=FreeTDS\n' "$port"
    fi
  } > "$1"
}

equal=0
different=0
for m in "${machines[@]}"; do
  printf '%s\r\n' "$m" > "$plant/Maschine-$m.ini"
  for kind in sqlite mssql; do
    ini="snapshot-$m-$kind.ini"
    write_ini "$plant/$ini" "Maschine-$m.ini" "$kind"
    start=$(date +%s)
    (cd "$plant" && "${GERMAN[@]}" "$LINUX/bin/quenlo" --config "$ini" --snapshot > "$work/linux.json" 2> "$work/linux.err") || true
    (cd "$plant" && timeout 300 "${GERMAN[@]}" wine "$WINDOWS/bin/quenlo.exe" --config "$ini" --snapshot \
       > "$work/windows.json" 2> "$work/windows.err") || true
    seconds=$(( $(date +%s) - start + 1 ))
    if verdict=$(python3 - "$work/linux.json" "$work/windows.json" "$seconds" <<'PY'
import json, re, sys

# "1:02:03 Std." and "42 sec." (a running time under a minute).
DURATION = re.compile(r"(-?)(\d+):(\d{2}):(\d{2}) Std\.|(-?)(\d+) sec\.")

def load(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    try:
        return json.loads(text)
    except ValueError:
        print("no JSON: " + text[:200].strip())
        sys.exit(1)

def seconds(m):
    if m.group(6) is not None:
        return -int(m.group(6)) if m.group(5) else int(m.group(6))
    s = int(m.group(2)) * 3600 + int(m.group(3)) * 60 + int(m.group(4))
    return -s if m.group(1) else s

def same(a, b, allowance):
    if a == b:
        return True
    if not isinstance(a, str) or not isinstance(b, str):
        return False
    if DURATION.sub("#", a) != DURATION.sub("#", b):
        return False
    return all(abs(seconds(x) - seconds(y)) <= allowance
               for x, y in zip(DURATION.finditer(a), DURATION.finditer(b)))

linux, windows, allowance = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
if not linux:
    print("empty snapshot")
    sys.exit(1)
if sorted(linux) != sorted(windows):
    print("element names differ: " + ", ".join(sorted(set(linux) ^ set(windows))))
    sys.exit(1)
for name in sorted(linux):
    a, b = linux[name], windows[name]
    if sorted(a) != sorted(b) or not all(same(a[k], b[k], allowance) for k in a):
        print(f"{name}: {json.dumps(a, ensure_ascii=False)} vs {json.dumps(b, ensure_ascii=False)}")
        sys.exit(1)
print(f"equal ({len(linux)} elements)")
PY
    ); then
      equal=$((equal + 1))
    else
      different=$((different + 1))
      verdict="$verdict | $(head -c 300 "$work/windows.err" | tr '\n' ' ')"
    fi
    printf '%-4s %-6s %s\n' "$m" "$kind" "$verdict"
  done
done
echo "Snapshots: $equal equal, $different different"
[ "$different" -eq 0 ]
