#!/usr/bin/env bash
# Fails when a C or C++ source under FOLDER compiles the clock into the build
# (the compiler's date, time or file-time macros): two builds of one tree must
# give the same files. The build date a program reports comes from
# debian/changelog (CONFCLIENT_BUILD_DATE, cmake/ConfclientBuild.cmake).
#
# Usage: scripts/build_clock_check.sh [FOLDER]   (the source tree by default)
set -euo pipefail
folder=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
macros='__(DATE|TIME|TIMESTAMP)__'
found=$(grep -rnE --exclude-dir=build --exclude-dir=.git \
          --include='*.c' --include='*.cc' --include='*.cpp' --include='*.cxx' \
          --include='*.h' --include='*.hh' --include='*.hpp' --include='*.inc' \
          "$macros" "$folder" || true)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "build clock: these sources compile the build's date or time; use CONFCLIENT_BUILD_DATE" >&2
  exit 1
fi
echo "build clock: no source compiles the build's date or time"
