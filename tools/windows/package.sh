#!/usr/bin/env bash
# The Windows packages from the cross-build (CPack): the installer quenlo-<version>-setup.exe
# and the portable quenlo-<version>-win64.zip, both in the build folder. With --check, the
# installer is then run silently under Wine in a Wine prefix of its own, and the installed
# quenlo.exe must answer --version; the settings, the machine file's folder, the start-menu
# entry and the autostart entry must be there.
#
#   tools/windows/package.sh [--check] [BUILD_DIR]      (default: build-windows)
#
# BUILD_DIR is configured with tools/windows/toolchain.cmake (bash tools/dev.sh windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
BUILD=$(cd "${1:-${QUENLO_WINDOWS_BUILD_DIR:-$ROOT/build-windows}}" && pwd)

if ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*windows/toolchain.cmake$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "not a Windows cross-build: $BUILD (make it with: bash tools/dev.sh windows)" >&2
  exit 1
fi
command -v makensis > /dev/null || bash tools/install-deps.sh

cmake --build "$BUILD" --parallel "${QUENLO_WINDOWS_JOBS:-4}" --target quenlo quenlo-demo-db
(cd "$BUILD" && cpack --config CPackConfig.cmake)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
setup="$BUILD/quenlo-$version-setup.exe"
zip="$BUILD/quenlo-$version-win64.zip"
for f in "$setup" "$zip"; do
  [ -f "$f" ] || { echo "CPack made no $f" >&2; exit 1; }
  echo "$f: $(du -h "$f" | cut -f1)"
done
[ "$check" = 1 ] || exit 0
command -v wine > /dev/null || { echo "--check needs Wine (the Windows recipe installs it)" >&2; exit 1; }

# A fresh prefix each time: an installation left from before would hide a broken installer.
export WINEPREFIX="$BUILD/wine-install"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# Wine's own windows need an X display, even for a silent installer.
run() { xvfb-run -a -s "-screen 0 1080x1920x24" "$@"; }
run wine "$setup" /S /AUTOSTART
wineserver -w

drive="$WINEPREFIX/drive_c"
program="$drive/Program Files/Quenlo/quenlo.exe"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs"
problems=()
[ -f "$program" ] || problems+=("no $program")
[ -f "$drive/ProgramData/Quenlo/quenlo.ini" ] || problems+=("no settings in C:\\ProgramData\\Quenlo")
[ -d "$drive/0" ] || problems+=("no folder C:\\0 for the machine file")
find "$menu" -iname 'Quenlo.lnk' -ipath '*/Startup/*' 2>/dev/null | grep -q . || problems+=("no autostart entry")
find "$menu" -iname 'Quenlo.lnk' -not -ipath '*/Startup/*' 2>/dev/null | grep -q . || problems+=("no start-menu entry")
if [ -f "$program" ]; then
  # With its output redirected, as here, the program prints --version; with nowhere to print
  # Qt shows it in a message box titled Quenlo. Either counts; a box is photographed
  # (BUILD/installed-version.png) and closed with Enter.
  shot="$BUILD/installed-version.png"
  rm -f "$shot"
  status=0
  run bash -c '
    wine "$1" --version > "$2" 2> /dev/null &
    pid=$!
    window=""
    for _ in $(seq 1 60); do
      window=$(xdotool search --name "^Quenlo$" 2> /dev/null | head -n 1) && [ -n "$window" ] && break
      kill -0 "$pid" 2> /dev/null || break
      sleep 1
    done
    if [ -n "$window" ]; then
      sleep 1
      import -window root "$3"
      xdotool key --window "$window" Return
    fi
    wait "$pid"' _ "$program" "$BUILD/installed-version.txt" "$shot" || status=$?
  answer=$(tr -d '\r' < "$BUILD/installed-version.txt")
  if [[ "$answer" == *"$version"* ]]; then
    echo "installed quenlo.exe --version: $answer"
  elif [ -f "$shot" ] && [ "$status" = 0 ]; then
    echo "installed quenlo.exe --version: shown in a message box, closed with exit code 0 (see $shot)"
  else
    problems+=("quenlo.exe --version answered neither on its output nor in a box (exit code $status)")
  fi
fi
if [ ${#problems[@]} -gt 0 ]; then
  printf 'installer check failed: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "installer check passed: silent install under Wine, settings, C:\\0, start menu, autostart, --version"
