#!/usr/bin/env bash
# The source tree as a Debian packager and the README's run command share it,
# checked at configure level in a scratch copy of the tree:
# - a rebuild's version (0.3.0+b1) configures the run build (the release
#   preset, as scripts/run.sh configures it): the program says 0.3.0, the
#   package 0.3.0+b1;
# - a backport's version with an epoch (1:0.3.0~bpo12+1) configures the
#   package build (debian/rules), which configures a folder of its own, and
#   its clean step leaves the run build as it was: still there, and without
#   the package's installed-RPATH link setting.
#
# Usage: tests/package/source_tree_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/source-tree-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/confclient"
mkdir -p "$tree"
# The tracked files (and new ones not ignored), without any build folder.
git -C "$source_dir" ls-files -co --exclude-standard -z |
  (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$tree"
cd "$tree"

fail() {
  echo "source tree: $*" >&2
  exit 1
}
# set_version <version>: the changelog's top entry names it.
set_version() {
  sed -i "1s/^confclient ([^)]*)/confclient ($1)/" debian/changelog
  head -n 1 debian/changelog
}
# expect_in <file> <fixed string> <what>
expect_in() {
  grep -qF -- "$2" "$1" || fail "$3: $1 holds no '$2'"
}
# The program's version as its start-up code is compiled with.
# (compile_commands.json writes -DCONFCLIENT_VERSION=\\\"0.3.0\\\").
program_version_of() {
  grep -o 'CONFCLIENT_VERSION=[^ ]*' "$1/compile_commands.json" | tr -d '\\"' | sort -u
}
export CCACHE_DISABLE=1

set_version "0.3.0+b1"
cmake --preset release > "$scratch/run-configure.log" 2>&1 || {
  cat "$scratch/run-configure.log"
  fail "the run build does not configure with 0.3.0+b1"
}
[ "$(program_version_of build/release)" = 'CONFCLIENT_VERSION=0.3.0' ] ||
  fail "the program's version is not 0.3.0: $(program_version_of build/release)"
expect_in build/release/CPackConfig.cmake 'set(CPACK_PACKAGE_VERSION "0.3.0+b1")' "the package's version"
expect_in build/release/packaged/confclient.1 '"confclient 0.3.0"' "the man page's version"
touch build/release/kept-by-run-sh

set_version "1:0.3.0~bpo12+1"
debian/rules clean > "$scratch/clean.log" 2>&1 || {
  cat "$scratch/clean.log"
  fail "debian/rules clean failed"
}
[ -f build/release/kept-by-run-sh ] || fail "debian/rules clean removed the run build"
DEB_BUILD_OPTIONS=nocheck debian/rules override_dh_auto_configure > "$scratch/package-configure.log" 2>&1 || {
  cat "$scratch/package-configure.log"
  fail "the package build does not configure with 1:0.3.0~bpo12+1"
}
package_build=$(ls -d obj-* 2>/dev/null | head -n 1)
[ -n "$package_build" ] && [ -f "$package_build/CMakeCache.txt" ] ||
  fail "the package build configured no folder of its own: $(ls)"
[ "$(program_version_of "$package_build")" = 'CONFCLIENT_VERSION=0.3.0' ] ||
  fail "the packaged program's version is not 0.3.0: $(program_version_of "$package_build")"
expect_in "$package_build/CPackConfig.cmake" 'set(CPACK_DEBIAN_PACKAGE_EPOCH "1")' "the package's epoch"
expect_in "$package_build/CPackConfig.cmake" 'set(CPACK_PACKAGE_VERSION "0.3.0~bpo12+1")' "the package's version"
grep -qE '^CMAKE_BUILD_WITH_INSTALL_RPATH:[A-Z]*=ON$' "$package_build/CMakeCache.txt" ||
  fail "the package build is not linked with the installed RPATH"
if grep -q '^CMAKE_BUILD_WITH_INSTALL_RPATH' build/release/CMakeCache.txt; then
  fail "the run build took the package build's settings: $(grep '^CMAKE_BUILD_WITH_INSTALL_RPATH' build/release/CMakeCache.txt)"
fi
debian/rules clean > "$scratch/clean.log" 2>&1 || {
  cat "$scratch/clean.log"
  fail "debian/rules clean failed after the package's configure"
}
[ ! -e "$package_build" ] || fail "debian/rules clean left the package build folder"
[ -f build/release/kept-by-run-sh ] && [ -f build/release/CMakeCache.txt ] ||
  fail "debian/rules clean removed the run build"
echo "source tree: 0.3.0+b1 and 1:0.3.0~bpo12+1 configure; the package build's folder is its own"
