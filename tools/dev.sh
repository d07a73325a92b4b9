#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine: installs what is missing, builds, then
#   run   - builds the demo database when it is missing and starts the terminal on it, with
#           the plant simulator beside it (QUENLO_DEMO_SPEED, default 60: an hour a minute)
#   test  - runs every test
#   bench - builds and runs the benchmarks
#   snapshot - prints what the demo terminal would show, as JSON
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${QUENLO_BUILD_DIR:-$ROOT/build}
verb=${1:-}
shift || true

bash tools/install-deps.sh

# Lets ccache share objects between checkouts of the tree in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# QUENLO_WERROR=ON (as CI sets it) makes every compiler warning an error.
WERROR=${QUENLO_WERROR:-OFF}

configure_and_build() {
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLO_WERROR="$WERROR"
  elif ! grep -qx "QUENLO_WERROR:BOOL=$WERROR" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -DQUENLO_WERROR="$WERROR"
  fi
  cmake --build "$BUILD" --parallel "$(nproc)"
}

demo_db() {
  if [ ! -f "$BUILD/demo/MDE.sqlite" ] || [ ! -f "$BUILD/demo/KORVANEX.sqlite" ]; then
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/quenlo-demo-db" "$BUILD/demo"
  fi
}

if [ -z "${LANG:-}" ] || [ "${LANG}" = "C" ] || [ "${LANG}" = "POSIX" ] || [ "${LANG}" = "C.UTF-8" ]; then
  export LANG=de_DE.UTF-8
fi

case "$verb" in
  run)
    configure_and_build
    demo_db
    # The plant keeps moving while the terminal runs; it stops when this process (the terminal,
    # after exec) has ended, however that ends.
    "$BUILD/bin/quenlo-demo-db" "$BUILD/demo" --live --speed "${QUENLO_DEMO_SPEED:-60}" --stop-with $$ \
      > "$BUILD/demo/simulator.log" 2>&1 &
    echo "Plant simulator running beside the terminal; its events: $BUILD/demo/simulator.log" >&2
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting the terminal on a virtual screen (xvfb-run)." >&2
      exec xvfb-run -a -s "-screen 0 1080x1920x24" "$BUILD/bin/quenlo" --config "$BUILD/demo/quenlo.ini" "$@"
    fi
    exec "$BUILD/bin/quenlo" --config "$BUILD/demo/quenlo.ini" "$@"
    ;;
  snapshot)
    configure_and_build
    demo_db
    QT_QPA_PLATFORM=offscreen exec "$BUILD/bin/quenlo" --config "$BUILD/demo/quenlo.ini" --snapshot "$@"
    ;;
  test)
    configure_and_build
    ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" "$@"
    ;;
  bench)
    configure_and_build
    demo_db
    for b in "$BUILD"/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue  # the folder also holds the *_autogen folders
      echo "== $(basename "$b")"
      QT_QPA_PLATFORM=offscreen "$b"
    done
    ;;
  *)
    echo "usage: tools/dev.sh run|test|bench|snapshot" >&2
    exit 2
    ;;
esac
