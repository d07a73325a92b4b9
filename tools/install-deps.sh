#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the terminal need.
# Does nothing when they are all present.
set -euo pipefail

PACKAGES=(
  # build-essential brings the sanitizer runtimes too (libasan8, libubsan1: dev.sh sanitize)
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-svg-dev
  # the other PDF engine (the Windows build's), so that tests and benchmarks run both
  libpoppler-qt6-dev
  libqt6sql6-sqlite libqt6sql6-odbc qt6-image-formats-plugins
  unixodbc unixodbc-dev tdsodbc freetds-bin libsqliteodbc libsqlite3-dev sqlite3 zlib1g-dev libssl-dev
  fonts-liberation xvfb xauth x11-apps xdotool imagemagick
  # the tests' fonts, drawn through fontconfig on Linux and from the same files under Wine
  fontconfig fonts-dejavu-core
  python3
  # throw-away CA and certificates for the encrypted wire tests and the --mssql demo
  openssl
  libreoffice-writer-nogui
  # the Debian package (dev.sh package: dpkg-shlibdeps reads the programs' libraries, file tells
  # CPack which files are programs) and its test on a bootstrapped Debian 12 (dev.sh package-test)
  dpkg-dev file debootstrap
  # the Windows build: its pictures rendered to PNG on this host (QUENLO_PICTURES=png) and its
  # installer (tools/windows/package.sh)
  librsvg2-bin nsis
  # what a user would open a PDF with instead: the document benchmark's peers
  poppler-utils mupdf-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
