#!/usr/bin/env bash
# Proves the Debian package on a fresh Debian 12 that has no compiler: a minimal bookworm root
# is bootstrapped into BUILD/package-test (kept as a tarball, so later runs start from a copy),
# the .deb is installed there with apt as plant IT would, and the installed terminal builds
# the demo plant and prints its dashboard. Then the settings file is edited and the package
# removed: the edited file must stay. Prints one PASS or FAIL line per check; exit code 1 when
# any check failed. Needs root (debootstrap, chroot, mounts).
#
#   bash tools/package-test.sh [PACKAGE.deb]     (default: the newest BUILD/quenlo_*.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${QUENLO_BUILD_DIR:-$ROOT/build}
WORK=$BUILD/package-test
ROOTFS=$WORK/root
TARBALL=$WORK/bookworm-minbase.tar
# Packages downloaded by earlier runs; apt inside the root keeps what it fetches here.
ARCHIVES=$WORK/apt-archives

deb=${1:-$(ls -t "$BUILD"/quenlo_*.deb 2>/dev/null | head -n1 || true)}
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "No package found; make one with: bash tools/dev.sh package" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi

# The mirror this machine's apt uses, so the root gets the same package versions.
mirror_uri() { # $1: last path part (debian or debian-security)
  {
    grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | sed 's/^URIs:[[:space:]]*//' | tr ' ' '\n' || true
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | tr ' ' '\n' | grep -E '^https?://' || true
  } | grep -E "/$1/?\$" | head -n1 | sed 's#/$##' || true
}
MIRROR=$(mirror_uri debian)
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SECURITY=$(mirror_uri debian-security)
SECURITY=${SECURITY:-http://deb.debian.org/debian-security}

started=$(date +%s)
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_into() { # $1: mount arguments before the target, $2: target below the root
  mkdir -p "$ROOTFS$2"
  # shellcheck disable=SC2086
  mount $1 "$ROOTFS$2"
  mounted+=("$ROOTFS$2")
}

# Runs a shell command inside the root, with a plain environment.
inside() {
  chroot "$ROOTFS" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -c "$1"
}

mkdir -p "$WORK" "$ARCHIVES"

# 1. The bootstrapped root, made once.
if [ ! -f "$TARBALL" ]; then
  echo "Bootstrapping a minimal Debian 12 from $MIRROR (once; kept in $TARBALL)"
  fresh=$WORK/bootstrap
  rm -rf "$fresh"
  debootstrap --variant=minbase bookworm "$fresh" "$MIRROR" > "$WORK/debootstrap.log" 2>&1 || {
    tail -n 20 "$WORK/debootstrap.log" >&2
    echo "FAIL: debootstrap (log: $WORK/debootstrap.log)"
    exit 1
  }
  cat > "$fresh/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb $SECURITY bookworm-security main
EOF
  rm -rf "$fresh"/var/cache/apt/archives/*.deb
  tar -C "$fresh" --numeric-owner -cf "$TARBALL.part" .
  mv "$TARBALL.part" "$TARBALL"
  rm -rf "$fresh"
fi

# 2. A fresh copy of it for this run. Mounts left by a run that was killed go first: removing the
# old root must never reach into the machine's /dev.
awk -v root="$ROOTFS" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts | sort -r | while read -r m; do
  umount -l "$m"
done
rm -rf --one-file-system "$ROOTFS"
mkdir -p "$ROOTFS"
tar -C "$ROOTFS" --numeric-owner -xf "$TARBALL"
cp /etc/resolv.conf "$ROOTFS/etc/resolv.conf" 2>/dev/null || true
# apt (unlike apt-get) deletes what it downloaded; the next run takes it from the cache instead.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' > "$ROOTFS/etc/apt/apt.conf.d/90quenlo-test-keep-downloads"
mount_into "-t proc proc" /proc
mount_into "-t sysfs sysfs" /sys
mount_into "--bind /dev" /dev
mount_into "--bind /dev/pts" /dev/pts
mount_into "--bind $ARCHIVES" /var/cache/apt/archives
name=$(basename "$deb")
cp "$deb" "$ROOTFS/tmp/$name"
echo "Root ready in $(( $(date +%s) - started )) s; installing $name"

# 3. The package, as plant IT installs it.
if inside "apt-get update -qq && apt install -y /tmp/$name" > "$WORK/install.log" 2>&1; then
  pass "apt install ./$name"
else
  tail -n 30 "$WORK/install.log"
  fail "apt install ./$name (log: $WORK/install.log)"
  echo "FAIL: package test stopped after $(( $(date +%s) - started )) s"
  exit 1
fi

version=$(dpkg-deb -f "$deb" Version)
# Over ssh, without a screen; Qt may log on stderr.
out=$(inside "quenlo --version" 2> /dev/null) && [ "$out" = "Quenlo $version" ] \
  && pass "quenlo --version: $out" || fail "quenlo --version printed: $out"

inside "! command -v cc && ! command -v c++ && ! command -v gcc && ! command -v cmake" > /dev/null \
  && pass "no compiler and no cmake installed" || fail "a compiler or cmake is installed"
devs=$(inside "dpkg-query -W -f '\${Package}\n' | grep -E -- '-dev\$' || true")
[ -z "$devs" ] && pass "no -dev package installed" || fail "-dev packages installed: $devs"

if inside "quenlo-demo-db /tmp/demo" > "$WORK/demo-db.log" 2>&1 && inside "test -f /tmp/demo/MDE.sqlite"; then
  pass "quenlo-demo-db /tmp/demo"
else
  fail "quenlo-demo-db /tmp/demo (log: $WORK/demo-db.log)"
fi

# The demo terminal shows machine C05 with its order FA-24-10198 on the two top buttons
# (tools/demo_db/plant.cpp).
inside "QT_QPA_PLATFORM=offscreen quenlo --config /tmp/demo/quenlo.ini --snapshot" > "$WORK/snapshot.json" \
  2> "$WORK/snapshot.err" || true
if grep -q '"Gteile"' "$WORK/snapshot.json" && grep -q '"text": "FA-24-10198"' "$WORK/snapshot.json" \
  && grep -q '"text": "C05"' "$WORK/snapshot.json"; then
  pass "--snapshot prints the demo dashboard (machine C05, order FA-24-10198)"
else
  head -c 2000 "$WORK/snapshot.json"
  cat "$WORK/snapshot.err"
  fail "--snapshot did not print the demo dashboard (output: $WORK/snapshot.json)"
fi

inside "odbcinst -q -d -n FreeTDS | grep -q '^\[FreeTDS\]'" \
  && pass "FreeTDS registered as ODBC driver" || fail "FreeTDS is not registered in odbcinst.ini"
inside "test -f \"\$(dpkg -L libqt6sql6-odbc | grep '/sqldrivers/libqsqlodbc.so\$')\"" \
  && pass "Qt's ODBC driver installed" || fail "Qt's ODBC driver is missing"
inside "getent passwd quenlo > /dev/null" && pass "user quenlo exists" || fail "no user quenlo"

# Every program of ours that the units and the X session start is where they look for it.
paths=$(inside "grep -ho '/usr/[^ ]*quenlo[^ ]*' /lib/systemd/system/quenlo-panel.service \
  /lib/systemd/system/quenlo-panel-x.service /usr/lib/quenlo/quenlo-x-session | sort -u")
missing=""
for p in $paths; do inside "test -x $p" || missing="$missing $p"; done
[ -n "$paths" ] && [ -z "$missing" ] && pass "units start$(echo $paths | sed 's/^/ /')" \
  || fail "units name missing programs:$missing"

# 4. The settings file survives removal, and a reinstall keeps the edit.
marker="; edited by plant IT $started"
inside "echo '$marker' >> /etc/quenlo/quenlo.ini"
if inside "apt remove -y quenlo" > "$WORK/remove.log" 2>&1 && ! inside "test -e /usr/bin/quenlo"; then
  pass "apt remove -y quenlo"
else
  fail "apt remove -y quenlo (log: $WORK/remove.log)"
fi
inside "grep -qxF '$marker' /etc/quenlo/quenlo.ini" \
  && pass "edited /etc/quenlo/quenlo.ini kept after remove" || fail "edited /etc/quenlo/quenlo.ini lost on remove"
if inside "apt install -y /tmp/$name" > "$WORK/reinstall.log" 2>&1 \
  && inside "grep -qxF '$marker' /etc/quenlo/quenlo.ini"; then
  pass "reinstall keeps the edited /etc/quenlo/quenlo.ini"
else
  fail "reinstall replaced or failed on the edited /etc/quenlo/quenlo.ini (log: $WORK/reinstall.log)"
fi

echo "package test took $(( $(date +%s) - started )) s"
if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures check(s) failed"
  exit 1
fi
echo "PASS: every check"
