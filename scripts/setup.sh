#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: only the
# missing packages are installed. Runs as root or through sudo.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mapfile -t packages < <(grep -v '^\s*#' "$here/packages.txt" | tr -s ' \t' '\n' | grep -v '^$')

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
if [ ${#missing[@]} -eq 0 ]; then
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

export DEBIAN_FRONTEND=noninteractive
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
