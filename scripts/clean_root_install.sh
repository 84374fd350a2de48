#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root and starts the
# program there, as on a fresh machine: debootstrap makes a minimal bookworm
# root (kept in build/clean-root and reused; CLEAN=1 makes it again), apt
# installs the package with its Depends and nothing else (no Recommends),
# and the program runs inside the root on an Xvfb screen of this machine
# (only the X socket is shared with the root). The window is saved as
# build/clean-root-screenshot.png; the program then gets SIGTERM and must end
# with status 0.
#
#   bash scripts/clean_root_install.sh [confclient_*.deb]
#
# Without an argument the release build's package is made and taken
# (cmake --build --preset release --target confclient_package). Needs root
# (or sudo), debootstrap, Xvfb, xdotool and ImageMagick's import (all in
# scripts/packages.txt) and the Debian mirrors (MIRROR, by default
# http://deb.debian.org/debian, and SECURITY_MIRROR, by default
# http://deb.debian.org/debian-security). Run by hand; not part of the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=MIRROR,SECURITY_MIRROR,CLEAN bash "$0" "$@"
fi

deb=${1:-}
if [ -z "$deb" ]; then
  cmake --preset release > /dev/null
  cmake --build --preset release -j "$(nproc)" --target confclient_package
  deb=$(ls build/release/package/confclient_*.deb | head -n 1)
fi
deb=$(realpath "$deb")
root=$PWD/build/clean-root
shot=$PWD/build/clean-root-screenshot.png
mirror=${MIRROR:-http://deb.debian.org/debian}

mounted=()
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ "${CLEAN:-0}" = "1" ] || [ ! -e "$root/.bootstrapped" ]; then
  rm -rf "$root"
  mkdir -p "$root"
  echo "clean-root: debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror"
  touch "$root/.bootstrapped"
fi

# A user's sources: the release, its updates and the security archive.
cat > "$root/etc/apt/sources.list" << EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${SECURITY_MIRROR:-http://deb.debian.org/debian-security} bookworm-security main
EOF
# Package scripts in the root start no service.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")

# The package as a user installs it: apt resolves its Depends.
cp "$deb" "$root/tmp/"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")"
echo "clean-root: installed; $(chroot "$root" dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in the root"

# A screen on this machine; the root sees only its socket.
display=:$((RANDOM % 400 + 300))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
socket=/tmp/.X11-unix/X${display#:}
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")

rm -rf "$root/home/user"
mkdir -p "$root/home/user" "$root/tmp/run-user"
chmod 700 "$root/tmp/run-user"
chroot "$root" env -i HOME=/home/user DISPLAY="$display" LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/run-user \
  PATH=/usr/bin:/bin /usr/bin/confclient > build/clean-root-app.log 2>&1 &
app_pid=$!
started=$(date +%s.%N)
shown=
for _ in $(seq 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
  if DISPLAY=$display xdotool search --onlyvisible --class confclient > /dev/null 2>&1; then
    shown=$(date +%s.%N)
    break
  fi
  sleep 0.1
done
if [ -z "$shown" ]; then
  echo "clean-root: no window; the program's output:" >&2
  tail -n 40 build/clean-root-app.log >&2
  exit 1
fi
# The fade-in and the idle view's layout (the no-camera notice) first.
sleep 4
import -display "$display" -window root "$shot"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
awk -v a="$started" -v b="$shown" -v s="$shot" -v r="$status" \
  'BEGIN { printf "clean-root: window shown after %.2f s; screenshot %s; exit status %d\n", b - a, s, r }'
exit "$status"
