#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine: installs what is missing, builds, then
#   run   - builds the demo database when it is missing and starts the terminal on it, with
#           the plant simulator beside it (QUENLO_DEMO_SPEED, default 60: an hour a minute)
#   test  - runs every test
#   sanitize - runs every test built with AddressSanitizer and UndefinedBehaviorSanitizer, in
#           build-sanitize
#   bench - builds and runs the benchmarks
#   snapshot - prints what the demo terminal would show, as JSON
#   windows - cross-builds the terminal, the demo builder and the tests for 64-bit Windows in
#           build-windows (libraries from tools/windows/build-deps.sh, cached outside the
#           checkout) and runs every test program under Wine; arguments: a test name pattern
#   package - makes the Debian package BUILD/quenlo_<version>_<arch>.deb (CPack)
#   package-test - installs that package on a freshly bootstrapped Debian 12 without a compiler
#           and checks it there (tools/package-test.sh; needs root)
# run and snapshot take --mssql first: the demo databases are then served over SQL Server's
# protocol by the TDS test server (tools/tds-test-server) and the terminal reaches them through
# ODBC and FreeTDS, as at a plant: encrypted, the server's certificate checked against a
# throw-away CA made once in build/demo/tls.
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

# A CA and a server certificate for localhost and 127.0.0.1 signed by it, made once; the
# terminal trusts this CA only through the generated mssql.ini.
demo_certificates() {
  local tls="$BUILD/demo/tls"
  [ -f "$tls/server.pem" ] && [ -f "$tls/server.key" ] && [ -f "$tls/ca.pem" ] && return
  mkdir -p "$tls"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 3650 \
    -subj "/CN=Quenlo Demo CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n' \
    > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial 1 -days 3650 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
  chmod 600 "$tls/ca.key" "$tls/server.key"
}

# Serves the demo files as the SQL Server databases MDE and KORVANEX on a free port of
# 127.0.0.1, encrypted as a plant's server is, and points the terminal at it. The server ends
# with this process (the terminal, after exec).
serve_over_tds() {
  local out="$BUILD/demo/tds-server.out"
  local password="demo-$RANDOM$RANDOM"
  demo_certificates
  python3 "$ROOT/tools/tds-test-server" "$BUILD/demo" --password "$password" \
    --encrypt required --tls-cert "$BUILD/demo/tls/server.pem" --tls-key "$BUILD/demo/tls/server.key" \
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
  sed -e 's/^driver=.*/driver=mssql/' \
    -e "s/^server=.*/server=127.0.0.1,$port\nlogin=demo\nencrypt=require\nca_file=tls\/ca.pem/" \
    "$BUILD/demo/quenlo.ini" > "$config"
  export QUENLO_DB_PASSWORD="$password"
  echo "SQL Server path: TDS test server on 127.0.0.1:$port, encrypted (CA: $BUILD/demo/tls/ca.pem);" \
    "requests it received: $BUILD/demo/tds-server.log" >&2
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
  windows)
    WIN_BUILD=${QUENLO_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
    bash tools/windows/build-deps.sh >&2
    prefix=$(bash tools/windows/build-deps.sh --prefix)
    # A new recipe is a new library folder: the paths found in the old one must not linger.
    if [ -f "$WIN_BUILD/CMakeCache.txt" ] &&
       ! grep -qx "QUENLO_WINDOWS_PREFIX:PATH=$prefix" "$WIN_BUILD/CMakeCache.txt"; then
      rm -rf "$WIN_BUILD/CMakeCache.txt" "$WIN_BUILD/CMakeFiles"
    fi
    if [ ! -f "$WIN_BUILD/build.ninja" ]; then
      cmake -S "$ROOT" -B "$WIN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLO_WERROR="$WERROR" \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/toolchain.cmake" -DQUENLO_WINDOWS_PREFIX="$prefix"
    elif ! grep -qx "QUENLO_WERROR:BOOL=$WERROR" "$WIN_BUILD/CMakeCache.txt"; then
      cmake -S "$ROOT" -B "$WIN_BUILD" -DQUENLO_WERROR="$WERROR"
    fi
    cmake --build "$WIN_BUILD" --parallel "${QUENLO_WINDOWS_JOBS:-$(nproc)}"
    exec xvfb-run -a -s "-screen 0 1080x1920x24" python3 "$ROOT/tools/windows/run-tests.py" \
      "$WIN_BUILD" "$prefix" "$@"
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
    echo "usage: tools/dev.sh run [--mssql]|test|sanitize|bench|snapshot [--mssql]|package|package-test|windows" >&2
    exit 2
    ;;
esac
