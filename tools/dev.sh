#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine: installs what is missing, builds, then
#   run   - builds the demo database when it is missing and starts the terminal on it, with
#           the plant simulator beside it (QUENLO_DEMO_SPEED, default 60: an hour a minute)
#   test  - runs every test
#   sanitize - runs every test built with AddressSanitizer and UndefinedBehaviorSanitizer, in
#           build-sanitize
#   bench - builds and runs the benchmarks
#   snapshot - prints what the demo terminal would show, as JSON
#   package - makes the Debian package BUILD/quenlo_<version>_<arch>.deb (CPack)
#   package-test - installs that package on a freshly bootstrapped Debian 12 without a compiler
#           and checks it there (tools/package-test.sh; needs root)
# run and snapshot take --mssql first: the demo databases are then served over SQL Server's
# protocol by the TDS test server (tools/tds-test-server) and the terminal reaches them through
# ODBC and FreeTDS, as at a plant.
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

config="$BUILD/demo/quenlo.ini"
mssql=0
if [ "${1:-}" = "--mssql" ]; then
  mssql=1
  shift
fi

# Serves the demo files as the SQL Server databases MDE and KORVANEX on a free port of
# 127.0.0.1, and points the terminal at it. The server ends with this process (the terminal,
# after exec).
serve_over_tds() {
  local out="$BUILD/demo/tds-server.out"
  local password="demo-$RANDOM$RANDOM"
  python3 "$ROOT/tools/tds-test-server" "$BUILD/demo" --password "$password" \
    --log "$BUILD/demo/tds-server.log" < /dev/null > "$out" 2>&1 &
  local port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "The TDS test server did not start: $(cat "$out")" >&2
    exit 1
  fi
  config="$BUILD/demo/mssql.ini"
  sed -e 's/^driver=.*/driver=mssql/' -e "s/^server=.*/server=127.0.0.1,$port\nlogin=demo\nencrypt=off/" \
    "$BUILD/demo/quenlo.ini" > "$config"
  export QUENLO_DB_PASSWORD="$password"
  echo "SQL Server path: TDS test server on 127.0.0.1:$port; requests it received: $BUILD/demo/tds-server.log" >&2
}

if [ -z "${LANG:-}" ] || [ "${LANG}" = "C" ] || [ "${LANG}" = "POSIX" ] || [ "${LANG}" = "C.UTF-8" ]; then
  export LANG=de_DE.UTF-8
fi

case "$verb" in
  run)
    configure_and_build
    demo_db
    if [ "$mssql" = 1 ]; then serve_over_tds; fi
    # The plant keeps moving while the terminal runs; it stops when this process (the terminal,
    # after exec) has ended, however that ends.
    "$BUILD/bin/quenlo-demo-db" "$BUILD/demo" --live --speed "${QUENLO_DEMO_SPEED:-60}" --stop-with $$ \
      > "$BUILD/demo/simulator.log" 2>&1 &
    echo "Plant simulator running beside the terminal; its events: $BUILD/demo/simulator.log" >&2
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting the terminal on a virtual screen (xvfb-run)." >&2
      exec xvfb-run -a -s "-screen 0 1080x1920x24" "$BUILD/bin/quenlo" --config "$config" "$@"
    fi
    exec "$BUILD/bin/quenlo" --config "$config" "$@"
    ;;
  snapshot)
    configure_and_build
    demo_db
    if [ "$mssql" = 1 ]; then serve_over_tds; fi
    QT_QPA_PLATFORM=offscreen exec "$BUILD/bin/quenlo" --config "$config" --snapshot "$@"
    ;;
  test)
    configure_and_build
    ctest --test-dir "$BUILD" --output-on-failure --parallel "$(nproc)" "$@"
    ;;
  sanitize)
    # AddressSanitizer and UndefinedBehaviorSanitizer over every test, in a build of its own.
    # Undefined behaviour stops the program like a memory error, so it fails its test. Leak
    # reports are suppressed only for Qt's own allocations listed in tools/sanitizer/lsan.supp.
    # For whole stacks in a leak report (slow): ASAN_OPTIONS=fast_unwind_on_malloc=0.
    SAN_BUILD=${QUENLO_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
    if [ ! -f "$SAN_BUILD/build.ninja" ]; then
      cmake -S "$ROOT" -B "$SAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENLO_WERROR="$WERROR" \
        -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DQUENLO_TEST_TIMEOUT=1800
    elif ! grep -qx "QUENLO_WERROR:BOOL=$WERROR" "$SAN_BUILD/CMakeCache.txt"; then
      cmake -S "$ROOT" -B "$SAN_BUILD" -DQUENLO_WERROR="$WERROR"
    fi
    cmake --build "$SAN_BUILD" --parallel "$(nproc)"
    # The programs carry the sanitizer runtime themselves; nothing is preloaded, so LibreOffice
    # and the other tools the tests start run as they are. Freed memory is overwritten as the
    # normal allocator's reuse does: the sanitizer's quarantine would keep it intact, and the
    # test that looks for the password in the terminal's memory would find it there.
    export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:max_free_fill_size=1073741824${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$ROOT/tools/sanitizer/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ctest --test-dir "$SAN_BUILD" --output-on-failure --parallel "$(nproc)" "$@"
    ;;
  package)
    configure_and_build
    (cd "$BUILD" && cpack --config CPackConfig.cmake)
    ;;
  package-test)
    exec bash "$ROOT/tools/package-test.sh" "$@"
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
    echo "usage: tools/dev.sh run [--mssql]|test|sanitize|bench|snapshot [--mssql]|package|package-test" >&2
    exit 2
    ;;
esac
