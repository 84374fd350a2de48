#!/usr/bin/env bash
# Builds the Debian package three times from this tree and fails unless the
# three give byte-identical .deb files (the -dbgsym package included):
#   1. in one folder, through the compiler cache, the cache empty;
#   2. in another folder (another path, another depth), the cache warm from 1;
#   3. in the first folder again, without the cache.
# Each build is dpkg-buildpackage -us -uc -b over a copy of the tree's files
# (tracked and new ones, no build folder, taken once at the start), with a
# private cache folder, so
# the machine's own cache is neither read nor filled. Each package is also
# read for the build's folders (scripts/shipped_paths_check.py). Prints the
# sha256 of every package of every build.
#
# A packager's check, run by hand: three whole package builds, tens of
# minutes. CI runs the folder check on its own package instead.
#
# Usage: scripts/reproducible_package.sh [WORK_DIR]
#   WORK_DIR: where the copies and packages go (a new temporary folder by
#   default; kept afterwards for a look at differing packages).
#   DEB_BUILD_OPTIONS is handed on (default: parallel=<cores>).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/reproducible-package.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
cache="$work/ccache"
rm -rf "$cache"
# The tree's files as they are now, taken once: every build gets the same.
snapshot="$work/tree.tar"
git -C "$here" ls-files -co --exclude-standard -z | (cd "$here" && tar --null -T - -cf -) > "$snapshot"

# build <name> <folder> <env argument>: the package of a copy of the tree in
# <folder>.
build() {
  local name=$1 folder=$2
  shift 2
  rm -rf "$(dirname "$folder")" && mkdir -p "$folder"
  tar -xf "$snapshot" -C "$folder"
  echo "== $name: $folder"
  local start=$SECONDS
  if ! (cd "$folder" && env "$@" CCACHE_DIR="$cache" dpkg-buildpackage -us -uc -b > "$work/$name.log" 2>&1); then
    tail -n 40 "$work/$name.log" >&2
    echo "reproducible: build $name failed (log: $work/$name.log)" >&2
    exit 1
  fi
  mkdir -p "$work/$name"
  mv "$(dirname "$folder")"/*.deb "$(dirname "$folder")"/*.ddeb "$work/$name"/ 2>/dev/null || true
  echo "== $name: $((SECONDS - start)) s"
  python3 "$here/scripts/shipped_paths_check.py" --source "$folder" --build "$folder/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" "$work/$name"
}

build cache-empty "$work/a/confclient" -u CCACHE_DISABLE
build cache-warm "$work/b/other/place/src" -u CCACHE_DISABLE
build no-cache "$work/a/confclient" CCACHE_DISABLE=1

status=0
for name in cache-empty cache-warm no-cache; do
  (cd "$work/$name" && sha256sum -- *.deb) | sed "s/^/$name: /"
done
for f in "$work/no-cache"/*.deb; do
  for name in cache-empty cache-warm; do
    if ! cmp -s "$f" "$work/$name/$(basename "$f")"; then
      echo "reproducible: $(basename "$f") differs between no-cache and $name" >&2
      status=1
    fi
  done
done
if [ "$status" -ne 0 ] && command -v diffoscope > /dev/null; then
  echo "reproducible: diffoscope $work/no-cache/<package> $work/cache-empty/<package> shows where" >&2
fi
[ "$status" -eq 0 ] && echo "reproducible: the three builds' packages are the same, byte for byte"
exit "$status"
