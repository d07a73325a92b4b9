#!/usr/bin/env bash
# Cross-builds the libraries the Windows terminal needs (Qt base, SQLite, OpenSSL, poppler's
# Qt 6 frontend and what it needs) from Debian's source packages with mingw-w64, release and
# shared, into a cache folder outside the checkout:
#   ${QUENLO_WINDOWS_CACHE:-/var/cache/quenlo-windows}/<short hash of the recipe files>
# Every clone on the machine shares it; a changed recipe builds into a fresh folder. A run
# against a complete folder only checks it.
#   build-deps.sh            builds what is missing, prints the folder last
#   build-deps.sh --prefix   prints the folder only
#   build-deps.sh --check    exits 0 when the folder is complete, 1 when not
#   build-deps.sh qtbase ... builds just these libraries (in the order of COMPONENTS)
# QUENLO_WINDOWS_PREFIX names another folder instead of the hashed one.
# QUENLO_WINDOWS_JOBS sets the compile jobs (default: one per core).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE_ROOT=${QUENLO_WINDOWS_CACHE:-/var/cache/quenlo-windows}
JOBS=${QUENLO_WINDOWS_JOBS:-$(nproc)}
TRIPLE=x86_64-w64-mingw32

# The recipe: this script, the compiler settings and the patches. The test runner and the
# terminal's toolchain file beside them do not change the libraries.
recipe_hash() {
  (cd "$HERE" && find . -maxdepth 1 \( -name build-deps.sh -o -name mingw.cmake -o -name '*.patch' \) \
     -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) \
    | sha256sum | cut -c1-12
}
PREFIX=${QUENLO_WINDOWS_PREFIX:-$CACHE_ROOT/$(recipe_hash)}
# Each library leaves a stamp; the folder is complete when the last one is there.
COMPONENTS=(runtime sqlite qtbase zlib libpng libjpeg freetype openssl poppler)

complete() {
  local c
  for c in "${COMPONENTS[@]}"; do [ -f "$PREFIX/.stamps/$c" ] || return 1; done
}

WANTED=("${COMPONENTS[@]}")
case "${1:-}" in
  --prefix) echo "$PREFIX"; exit 0 ;;
  --check) complete; exit $? ;;
  --*|-*) echo "usage: $0 [--prefix|--check|<library>...]" >&2; exit 2 ;;
  "") complete && { echo "$PREFIX"; exit 0; } ;;
  *) WANTED=("$@") ;;  # only these libraries, when working on the recipe
esac

# --- Debian packages --------------------------------------------------------------------------
need=()
for p in mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 xvfb xauth \
         nsis cmake ninja-build dpkg-dev pkg-config perl python3 tcl8.6 qt6-base-dev \
         qt6-base-dev-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  echo "== installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" > /dev/null
fi
# apt-get source needs source entries; Debian's images ship binary ones only.
if ! grep -rqs 'deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  cat > /etc/apt/sources.list.d/quenlo-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
fi

mkdir -p "$PREFIX/.stamps" "$CACHE_ROOT/src" "$CACHE_ROOT/work"
# One build per folder at a time; a second run waits and then finds the work done.
exec 9> "$PREFIX.lock"
flock 9
WORK=$CACHE_ROOT/work/$(basename "$PREFIX")
mkdir -p "$WORK"
export QUENLO_WINDOWS_PREFIX=$PREFIX
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=
CMAKE_CROSS=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw.cmake" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQUENLO_WINDOWS_PREFIX="$PREFIX"
             -DBUILD_SHARED_LIBS=ON)

# Unpacks Debian's source package $1 (with Debian's patches applied) into $WORK and prints the
# folder. The downloads stay in $CACHE_ROOT/src for the next recipe.
debian_source() {
  local pkg=$1 dsc dir
  # The security archive keeps binaries only; the point release has the sources then.
  (cd "$CACHE_ROOT/src" && { ls "${pkg}"_*.dsc >/dev/null 2>&1 ||
    apt-get source --download-only "$pkg" >/dev/null 2>&1 ||
    apt-get source --download-only "$pkg/bookworm" >/dev/null 2>&1; })
  dsc=$(ls "$CACHE_ROOT/src/${pkg}"_*.dsc | sort -V | tail -1)
  dir=$WORK/$pkg
  rm -rf "$dir"
  dpkg-source --no-check -x "$dsc" "$dir" >/dev/null 2>&1
  echo "$dir"
}

# Says which library failed, where its log is, and shows the first errors in it.
failed() {
  echo "== $1 failed; log: $2" >&2
  { grep -m5 -B3 -A12 -E '(error|Error|FAILED)' "$2" || tail -30 "$2"; } | tail -80 >&2
  return 1
}

stamp() { date -u +%FT%TZ > "$PREFIX/.stamps/$1"; echo "== $1 installed"; }
built() { [ -f "$PREFIX/.stamps/$1" ]; }

# --- The compiler's own DLLs, which every program built here needs beside it ------------------
build_runtime() {
  local gcc_dir
  gcc_dir=$(ls -d /usr/lib/gcc/${TRIPLE}/*-posix | sort -V | tail -1)
  mkdir -p "$PREFIX/bin"
  cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
     "/usr/${TRIPLE}/lib/libwinpthread-1.dll" "$PREFIX/bin/"
}

# --- SQLite: Qt's sqlite driver needs it (Debian's Qt tarball has no copy) ---------------------
build_sqlite() {
  local src version
  src=$(debian_source sqlite3)
  # The amalgamation is generated with tclsh on the build machine.
  (cd "$src" && mkdir -p host && cd host && ../configure --disable-tcl >/dev/null && make -s sqlite3.c sqlite3.h) \
    > "$WORK/sqlite.log" 2>&1 || failed sqlite "$WORK/sqlite.log"
  mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  ${TRIPLE}-gcc-posix -O2 -shared -o "$PREFIX/bin/libsqlite3-0.dll" "$src/host/sqlite3.c" \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_RTREE \
    -Wl,--out-implib,"$PREFIX/lib/libsqlite3.dll.a"
  cp "$src/host/sqlite3.h" "$PREFIX/include/"
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$src/host/sqlite3.h")
  cat > "$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}

# Configures, builds and installs the CMake project in $1 with the cross toolchain.
cmake_cross() {
  local name=$1 src=$2
  shift 2
  rm -rf "$WORK/$name-build"
  { cmake -S "$src" -B "$WORK/$name-build" "${CMAKE_CROSS[@]}" "$@" &&
    cmake --build "$WORK/$name-build" --parallel "$JOBS" &&
    cmake --install "$WORK/$name-build"; } > "$WORK/$name.log" 2>&1 || failed "$name" "$WORK/$name.log"
}

build_zlib() {
  local src
  src=$(debian_source zlib)
  # Debian's repacked tarball has no win32/ folder: no version resource in the DLL.
  sed -i 's/^if(MINGW)$/if(FALSE)/' "$src/CMakeLists.txt"
  cmake_cross zlib "$src"
  # Only the DLL: a static copy beside it could be picked up instead.
  rm -f "$PREFIX/lib/libzlibstatic.a"
}

build_libpng() {
  cmake_cross libpng "$(debian_source libpng1.6)" -DPNG_STATIC=OFF -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF
}

build_libjpeg() {
  # No SIMD: it would need nasm, and poppler decodes few JPEGs.
  cmake_cross libjpeg "$(debian_source libjpeg-turbo)" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF
}

build_freetype() {
  cmake_cross freetype "$(debian_source freetype)" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_openssl() {
  local src
  src=$(debian_source openssl)
  { cd "$src" &&
    ./Configure mingw64 shared no-tests --cross-compile-prefix=${TRIPLE}- \
      --prefix="$PREFIX" --libdir=lib &&
    make -j"$JOBS" build_sw && make install_sw; } > "$WORK/openssl.log" 2>&1 \
    || failed openssl "$WORK/openssl.log"
}

# --- Qt base --------------------------------------------------------------------------------------
build_qtbase() {
  local src
  src=$(debian_source qt6-base)
  # Debian's repacked tarball lacks src/3rdparty/wintab: build the windows platform plugins
  # without pen-tablet support (touch and mouse are unaffected).
  sed -i 's/CONDITION QT_FEATURE_tabletevent/CONDITION OFF/' \
    "$src"/src/plugins/platforms/windows/CMakeLists.txt \
    "$src"/src/plugins/platforms/direct2d/CMakeLists.txt
  sed -i 's/QT_CONFIG(tabletevent)/(0)/' \
    "$src"/src/plugins/platforms/windows/*.cpp "$src"/src/plugins/platforms/windows/*.h \
    "$src"/src/plugins/platforms/direct2d/*.cpp
  rm -rf "$WORK/qtbase-build"
  mkdir -p "$WORK/qtbase-build"
  # TLS through Windows' own Schannel: Qt itself needs no OpenSSL then.
  (cd "$WORK/qtbase-build" && "$src/configure" -prefix "$PREFIX" \
      -xplatform win32-g++ -device-option CROSS_COMPILE=${TRIPLE}- -qt-host-path /usr \
      -release -shared -opengl no -no-dbus -no-icu -no-openssl -schannel \
      -sql-sqlite -sql-odbc -system-sqlite -no-sql-mysql -no-sql-psql -no-sql-ibase \
      -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
      -nomake examples -nomake tests \
      -- -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw.cmake" -DQUENLO_WINDOWS_PREFIX="$PREFIX" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      > "$WORK/qtbase-configure.log" 2>&1) || failed qtbase "$WORK/qtbase-configure.log"
  { cmake --build "$WORK/qtbase-build" --parallel "$JOBS" &&
    cmake --install "$WORK/qtbase-build"; } > "$WORK/qtbase-build.log" 2>&1 \
    || failed qtbase "$WORK/qtbase-build.log"
}

# --- poppler with its Qt 6 frontend, without the optional libraries -------------------------------
build_poppler() {
  local src
  src=$(debian_source poppler)
  cmake_cross poppler "$src" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DENABLE_QT6=ON -DENABLE_QT5=OFF -DENABLE_GLIB=OFF -DENABLE_GOBJECT_INTROSPECTION=OFF \
    -DENABLE_CPP=OFF -DENABLE_UTILS=OFF -DENABLE_BOOST=OFF -DENABLE_LIBCURL=OFF \
    -DENABLE_LIBOPENJPEG=none -DENABLE_CMS=none -DENABLE_DCTDECODER=libjpeg \
    -DENABLE_ZLIB=ON -DENABLE_UNSTABLE_API_ABI_HEADERS=OFF -DRUN_GPERF_IF_PRESENT=OFF \
    -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF \
    -DBUILD_MANUAL_TESTS=OFF -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DENABLE_LIBTIFF=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_NSS3=ON -DCMAKE_DISABLE_FIND_PACKAGE_Gpgmepp=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_Cairo=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON -DCMAKE_DISABLE_FIND_PACKAGE_ECM=ON
  # poppler quietly leaves out a frontend whose Qt it does not find.
  ls "$PREFIX"/bin/libpoppler-qt6*.dll > /dev/null \
    || { grep -i 'qt6' "$WORK/poppler.log" | head; return 1; }
}

for c in "${WANTED[@]}"; do
  built "$c" && continue
  echo "== building $c"
  "build_$c"
  stamp "$c"
done
# The build trees are gigabytes; the downloads and the logs stay.
if complete; then
  find "$WORK" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
fi
echo "$PREFIX"
