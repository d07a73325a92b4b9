# The terminal for 64-bit Windows: the mingw-w64 compilers and the libraries that
# tools/windows/build-deps.sh cross-built into its cache folder. Qt's build tools (moc, rcc,
# uic) are the host's, from Debian's qt6-base-dev-tools.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/windows/toolchain.cmake
# QUENLO_WINDOWS_PREFIX (cache variable or environment) names the folder; without it the
# recipe names its own.
if(NOT QUENLO_WINDOWS_PREFIX AND NOT DEFINED ENV{QUENLO_WINDOWS_PREFIX})
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-deps.sh --prefix
                  OUTPUT_VARIABLE QUENLO_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
set(QUENLO_WINDOWS_PREFIX "${QUENLO_WINDOWS_PREFIX}" CACHE PATH "The cross-built libraries")

set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
set(OPENSSL_ROOT_DIR ${QUENLO_WINDOWS_PREFIX})
# pkg-config (poppler-qt6) reads the cache's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLO_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
