#!/usr/bin/env bash
# Installs the Debian packages of a set in scripts/packages.txt:
#
#   bash scripts/setup.sh build       # building and running the program (scripts/run.sh)
#   bash scripts/setup.sh test-build  # that and what building the tests and the
#                                     # benchmarks needs (their libraries, clang, Erlang)
#   bash scripts/setup.sh [test]      # all that and the tests' peers and tools
#                                     # (scripts/test.sh, scripts/bench.sh)
#
# Safe to run again: only the missing packages are installed. Runs as root or
# through sudo. No service a package brings is started, nor left enabled at
# boot: the installs run under a policy that refuses service starts, and the
# services the test peers enable (kamailio, coturn, Erlang's epmd) are masked
# for systemd and disabled for the SysV init scripts; the tests start their
# own copies in private folders.
set -euo pipefail

set_name=${1:-test}
case "$set_name" in
  build | test-build | test) ;;
  *)
    echo "setup: unknown set '$set_name' (build, test-build or test)" >&2
    exit 2
    ;;
esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The lines of the build set; for test-build those of the test set too, for
# test those of the test and test-run sets.
mapfile -t packages < <(awk -v want="$set_name" '
  /^# set:/ { current = $3; next }
  /^[[:space:]]*#/ { next }
  current == "build" || (want != "build" && current == "test") || (want == "test" && current == "test-run") { print }' "$here/packages.txt" |
  tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# One query for the whole list (a query per package took most of a minute on
# a busy two-core machine); a package it does not report as installed is
# missing.
mapfile -t installed < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null |
                           awk -F'\t' '$2 == "install ok installed" { print $1 }' || true)
declare -A is_installed=()
for p in "${installed[@]}"; do
  is_installed[$p]=1
done
missing=()
for p in "${packages[@]}"; do
  if [ -z "${is_installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done
# The services of the test peers: masked for systemd (the unit file stays,
# systemd never starts it) and disabled in the SysV runlevels. Done when one
# of them is installed and not yet masked, so a second run changes nothing.
services=(kamailio coturn epmd)
services_left_on() {
  local s
  for s in "${services[@]}"; do
    if [ -e "/lib/systemd/system/$s.service" ] && [ "$(readlink "/etc/systemd/system/$s.service" 2>/dev/null)" != /dev/null ]; then
      return 0
    fi
  done
  return 1
}
keep_services_off() {
  local s
  for s in "${services[@]}"; do
    for unit in "$s.service" "$s.socket"; do
      if [ -e "/lib/systemd/system/$unit" ]; then
        if [ -d /run/systemd/system ]; then
          "${as_root[@]}" systemctl stop "$unit" 2>/dev/null || true
        fi
        "${as_root[@]}" systemctl disable "$unit" > /dev/null 2>&1 || true
        "${as_root[@]}" systemctl mask "$unit" > /dev/null 2>&1 ||
          "${as_root[@]}" ln -sf /dev/null "/etc/systemd/system/$unit"
      fi
    done
    if [ -x "/etc/init.d/$s" ]; then
      "${as_root[@]}" update-rc.d "$s" disable > /dev/null 2>&1 || true
    fi
  done
}

if [ ${#missing[@]} -eq 0 ] && ! services_left_on; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

if [ ${#missing[@]} -eq 0 ]; then
  keep_services_off
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# Package scripts start no service while this install runs (invoke-rc.d and
# deb-systemd-invoke ask this policy); a policy the machine has is kept.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by confclient scripts/setup.sh for the length of its install.\nexit 101\n' |
    "${as_root[@]}" tee "$policy" > /dev/null
  "${as_root[@]}" chmod 755 "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
# Another install may hold the package manager's lock: wait for it (up to
# SETUP_LOCK_TIMEOUT seconds) instead of failing.
apt=(apt-get -o "DPkg::Lock::Timeout=${SETUP_LOCK_TIMEOUT:-900}")
# Fetch the package lists once when the machine has none.
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]; then
  "${as_root[@]}" "${apt[@]}" update -q
fi
echo "setup: installing ${missing[*]}"
if ! "${as_root[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"; then
  # Stale lists: refresh them once and try again.
  "${as_root[@]}" "${apt[@]}" update -q
  "${as_root[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
keep_services_off
