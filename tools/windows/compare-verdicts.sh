#!/usr/bin/env bash
# Runs `quenlo --check-document` on each of the tests' hostile documents twice and compares the
# verdicts (kind, page count, shown or the refusal, each page that cannot be shown):
#   compare-verdicts.sh                  the build's default PDF engine against every other one
#                                        it holds (QUENLO_PDF_ENGINE), both on this system
#   compare-verdicts.sh --wine WINBUILD  this build against WINBUILD/bin/quenlo.exe under Wine
# QUENLO_BUILD_DIR names the Linux build (default: build). Each check runs with the limits of
# the hostile-document tests and a fresh cache folder, so no remembered refusal answers it.
# Prints one line per document and exits 1 when any verdict differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${QUENLO_BUILD_DIR:-$PWD/build}
WINBUILD=
if [ "${1:-}" = "--wine" ]; then
  WINBUILD=$(cd "${2:?usage: $0 [--wine WINDOWS-BUILD]}" && pwd)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$BUILD/bin/quenlo-hostile-documents" "$work/documents"
printf '[documents]\nrender_timeout=3\nrender_memory_mb=512\n' > "$work/quenlo.ini"

# check SIDE FILE: the verdict lines and the exit code, as one line.
check() {
  local side=$1 file=$2 out rc=0
  local cache="$work/cache-$side-$(basename "$file")"
  mkdir -p "$cache"
  case $side in
    wine)
      # A Windows program keeps its cache in the prefix's user folder: a fresh prefix per run.
      out=$(WINEPREFIX="$work/wineprefix" WINEDEBUG=-all QT_QPA_PLATFORM=offscreen \
            wine "$WINBUILD/bin/quenlo.exe" --config "$(WINEPREFIX="$work/wineprefix" winepath -w "$work/quenlo.ini")" \
            --check-document "$(WINEPREFIX="$work/wineprefix" winepath -w "$file")" 2>/dev/null | tr -d '\r') || rc=$?
      ;;
    *)
      out=$(QT_QPA_PLATFORM=offscreen XDG_CACHE_HOME="$cache" QUENLO_PDF_ENGINE="$side" \
            "$BUILD/bin/quenlo" --config "$work/quenlo.ini" --check-document "$file" 2>/dev/null) || rc=$?
      ;;
  esac
  printf '%s | exit %s' "$(printf '%s' "$out" | paste -sd'|')" "$rc"
}

engines=$(grep -o 'QUENLO_PDF_ENGINES_COMPILED:INTERNAL=.*' "$BUILD/CMakeCache.txt" | cut -d= -f2 || true)
default=$(grep -o 'QUENLO_PDF_ENGINE:STRING=.*' "$BUILD/CMakeCache.txt" | cut -d= -f2)
if [ -n "$WINBUILD" ]; then
  others=(wine)
else
  others=()
  for e in ${engines//;/ }; do [ "$e" != "$default" ] && others+=("$e"); done
  if [ ${#others[@]} -eq 0 ]; then
    echo "this build holds one PDF engine ($default): nothing to compare"
    exit 0
  fi
fi

differ=0
for other in "${others[@]}"; do
  echo "== $default (this build) against $other"
  for file in "$work"/documents/*; do
    a=$(check "$default" "$file")
    b=$(check "$other" "$file")
    if [ "$a" = "$b" ]; then
      printf 'same    %-40s %s\n' "$(basename "$file")" "$a"
    else
      differ=1
      printf 'DIFFER  %-40s\n        %-8s %s\n        %-8s %s\n' "$(basename "$file")" "$default" "$a" "$other" "$b"
    fi
  done
done
exit $differ
