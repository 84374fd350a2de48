#!/usr/bin/env bash
# The lock-contract check (clang with the thread-safety preset's flags over
# the project's annotations) passes a source that keeps its contract and
# fails each source with a finding, naming the warning: annotations that
# stopped expanding, or flags that stopped reaching the analysis, fail here
# instead of letting the check pass everything.
#   check_catches_findings.sh <clang++> <annotations dir> <sources dir>
set -uo pipefail
compiler=$1 annotations=$2 sources=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The thread-safety preset's CMAKE_CXX_FLAGS (CMakePresets.json) and the
# project's warnings.
flags=(-Wthread-safety -Werror -Wno-writable-strings -Wall -Wextra -std=c++20 -I "$annotations")
failed=0

check() { # <source> <expect: pass|finding>
  local source=$1 expect=$2 status=0
  "$compiler" "${flags[@]}" -o "$work/$source.o" -c "$sources/$source" > "$work/out" 2>&1 || status=$?
  if [ "$expect" = pass ]; then
    if [ "$status" -ne 0 ]; then
      echo "FAIL: $source: expected to pass (status $status)"; cat "$work/out"; failed=1
    fi
  elif [ "$status" -eq 0 ]; then
    echo "FAIL: $source: the finding was not reported"; failed=1
  elif ! grep -q -- '-Werror,-Wthread-safety' "$work/out"; then
    echo "FAIL: $source: failed without a thread-safety finding"; cat "$work/out"; failed=1
  fi
}

check clean.cpp pass
check unguarded_write.cpp finding
check template_finding.cpp finding
[ "$failed" -eq 0 ] && echo "the check passes the clean source and fails each finding"
exit "$failed"
