#!/usr/bin/env bash
# Runs `quenlo --check-document` on each of the tests' hostile documents twice and compares the
# verdicts (kind, page count, shown or the refusal, each page that cannot be shown):
#   compare-verdicts.sh                  the build's default PDF engine against every other one
#                                        it holds (QUENLO_PDF_ENGINE), both on this system
#   compare-verdicts.sh --wine WINBUILD  this build against WINBUILD/bin/quenlo.exe under Wine,
#                                        with the DLLs and plugins of QUENLO_WINDOWS_PREFIX,
#                                        else of the recipe's cache folder (the cross-built
#                                        libraries, tools/windows/build-deps.sh); this side runs
#                                        the Windows build's PDF engine when it holds it
# QUENLO_BUILD_DIR names the Linux build (default: build). Each check runs with the limits of
# the hostile-document tests and a fresh cache folder (under Wine: a Wine prefix of this run's
# own), so no remembered refusal answers it.
# Prints one line per document and exits 1 when any verdict differs.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${QUENLO_BUILD_DIR:-$PWD/build}
WINBUILD=
if [ "${1:-}" = "--wine" ]; then
  WINBUILD=$(cd "${2:?usage: $0 [--wine WINDOWS-BUILD]}" && pwd)
  QUENLO_WINDOWS_PREFIX=${QUENLO_WINDOWS_PREFIX:-$(bash tools/windows/build-deps.sh --prefix)}
fi

work=$(mktemp -d)
trap 'if [ -n "$WINBUILD" ]; then env "${winenv[@]}" wineserver -k 2>/dev/null; fi; rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$BUILD/bin/quenlo-hostile-documents" "$work/documents"
printf '[documents]\nrender_timeout=3\nrender_memory_mb=512\n' > "$work/quenlo.ini"

# The same file seen from Wine: its Z: drive is the Linux root.
windows() {
  printf 'Z:%s' "${1//\//\\}"
}

winenv=()
if [ -n "$WINBUILD" ]; then
  # A Windows program keeps its cache in the prefix's user folder: a prefix of this run's own.
  # No Mono or Gecko: their install dialogs would wait for a click.
  winenv=(WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
          WINEPATH="$(windows "$QUENLO_WINDOWS_PREFIX/bin")"
          QT_PLUGIN_PATH="$(windows "$QUENLO_WINDOWS_PREFIX/plugins")")
  env "${winenv[@]}" wineboot -i >/dev/null 2>&1
fi

# check SIDE FILE: the verdict lines and the exit code, as one line.
check() {
  local side=$1 file=$2 out rc=0
  local cache="$work/cache-$side-$(basename "$file")"
  mkdir -p "$cache"
  case $side in
    wine)
      out=$(env "${winenv[@]}" QT_QPA_PLATFORM=offscreen wine "$WINBUILD/bin/quenlo.exe" --config "$(windows "$work/quenlo.ini")" \
            --check-document "$(windows "$file")" 2>/dev/null | tr -d '\r') || rc=$?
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
  # Like against like: the Windows build's engine on this side too, when this build holds it.
  # How the engines differ from each other is the other mode's question.
  windefault=$(grep -o 'QUENLO_PDF_ENGINE:STRING=.*' "$WINBUILD/CMakeCache.txt" | cut -d= -f2 || true)
  case ";$engines;" in *";$windefault;"*) default=$windefault ;; esac
  others=(wine)
else
  others=()
  for e in ${engines//;/ }; do [ "$e" != "$default" ] && others+=("$e"); done
  if [ ${#others[@]} -eq 0 ]; then
    echo "this build holds one PDF engine ($default): nothing to compare"
    exit 0
  fi
fi

# Documents whose verdict under Wine cannot be Windows's, each with its reason.
declare -A wine_cannot=(
  # Refused on Linux and on Windows when its decoding passes the render process's 512 MB; Wine
  # takes the job's memory limit and does not keep it (tst_documentviewer skips likewise).
  [png-of-11500-x-11500]="refused at the memory limit, which Wine does not keep for a job"
)

differ=0
for other in "${others[@]}"; do
  echo "== $default (this build) against $other"
  for file in "$work"/documents/*; do
    if [ "$other" = wine ] && [ -n "${wine_cannot[$(basename "$file")]:-}" ]; then
      printf 'skipped %-40s %s\n' "$(basename "$file")" "${wine_cannot[$(basename "$file")]}"
      continue
    fi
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
