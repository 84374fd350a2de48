#!/usr/bin/env bash
# The lock-contract check (scripts/thread_safety_check.py: clang's syntax pass
# with the thread-safety preset's flags over the project's annotations)
# passes a source that keeps its contract and fails each source with a
# finding, naming the warning: annotations that stopped expanding, flags that
# stopped reaching the analysis, or a syntax pass that stopped running it
# fail here instead of letting the check pass everything.
#   check_catches_findings.sh <check script> <annotations dir> <sources dir>
set -uo pipefail
script=$1 annotations=$(cd "$2" && pwd) sources=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

check() { # <source> <expect: pass|finding>
  local source=$1 expect=$2 status=0
  # One checked library of one source, compiled as the CI build compiles the
  # project's libraries (its warnings, an optimisation, gcc's own tuning and a
  # warning of gcc's only, which the check drops).
  python3 - "$work/db.json" "$sources" "$source" "$annotations" <<'EOF'
import json, shlex, sys
db, sources, source, annotations = sys.argv[1:]
command = ["c++", "-O1", "-Wall", "-Wextra", "--param=ggc-min-expand=200", "--param", "ggc-min-heapsize=524288",
           "-Wno-subobject-linkage", "-std=c++20", "-I", annotations,
           "-o", "CMakeFiles/fixture.dir/" + source + ".o", "-c", source]
with open(db, "w") as f:
    json.dump([{"directory": sources, "file": source, "command": shlex.join(command)}], f)
EOF
  echo fixture > "$work/targets.txt"
  python3 "$script" "$work/db.json" "$work/targets.txt" 1 > "$work/out" 2>&1 || status=$?
  if [ "$expect" = pass ]; then
    if [ "$status" -ne 0 ]; then
      echo "FAIL: $source: expected to pass (status $status)"; cat "$work/out"; failed=1
    fi
  elif [ "$status" -eq 0 ]; then
    echo "FAIL: $source: the finding was not reported"; cat "$work/out"; failed=1
  elif ! grep -q -- '-Werror,-Wthread-safety' "$work/out"; then
    echo "FAIL: $source: failed without a thread-safety finding"; cat "$work/out"; failed=1
  fi
}

check clean.cpp pass
check unguarded_write.cpp finding
check template_finding.cpp finding
[ "$failed" -eq 0 ] && echo "the check passes the clean source and fails each finding"
exit "$failed"
