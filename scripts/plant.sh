#!/usr/bin/env bash
# Plants faults and tells whether the tests catch them.
#
#   scripts/plant.sh [options] <diff>...
#   scripts/plant.sh --check [<diff>...]
#
# Each diff is a `git diff` of one fault, as kept in tests/planted/: comment
# lines "# what: <what a user notices>" and "# caught by: <test>" come before
# the "diff --git" line (git apply skips them). The test named there is a
# CTest name ("prog:Suite.*") or a GoogleTest name or filter ("Suite.Test").
#
# The committed tree (HEAD) is cloned into a private temporary folder and
# built once with the CI preset (ci: clang, ASan + UBSan). For each diff in
# turn the fault is applied to that clone and the build run again; the
# programs it relinks are read from ninja's own output (and the programs that
# load a relinked shared library or drive a relinked program, from ninja's
# graph). Their CTest tests run first; a fault that none of them catches is
# then tried against every other test of the labels asked for (--labels,
# default "unit"; "" for none). Any failing test means caught. The clone is
# then reset and rebuilt for the next diff.
#
# Options:
#   --check          only check that each diff still applies to the working
#                    tree (git apply --check); no clone, no build
#   --labels L       labels of the second round, a CTest label regex
#                    (default: unit; interop tests may need CONFCLIENT_TEST_RUN)
#   --skip-labels L  leave out tests with these labels in both rounds (a CTest
#                    label regex, e.g. interop for a quick pass; default none)
#   --jobs N         build and test parallelism (default 4)
#   --keep           keep the temporary folder (its path is printed)
#   --workdir D      use D for the clone instead of a new temporary folder
#                    (a clone left by --keep: the build is reused)
#
# Exit status: 0 when every diff was caught (or, with --check, applies),
# 1 when one was not, 2 on a usage or set-up error. The summary lists each
# diff with its verdict and whether the named test was among the failures.
# By hand, not in CI: a round builds the whole tree in the clone.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
top=$(git -C "$here" rev-parse --show-toplevel 2>/dev/null || echo "$here")

check_only=0
labels=unit
skip=
jobs=4
keep=0
workdir=
diffs=()
while [ $# -gt 0 ]; do
  case "$1" in
  --check) check_only=1 ;;
  --labels) labels=${2?--labels needs a value}; shift ;;
  --skip-labels) skip=${2?--skip-labels needs a value}; shift ;;
  --jobs) jobs=${2?--jobs needs a value}; shift ;;
  --keep) keep=1 ;;
  --workdir) workdir=${2?--workdir needs a folder}; shift ;;
  -h | --help) sed -n '2,/^set -uo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "plant.sh: unknown option $1" >&2; exit 2 ;;
  *) diffs+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")") ;;
  esac
  shift
done
case "$jobs" in '' | *[!0-9]*) echo "plant.sh: --jobs takes a number" >&2; exit 2 ;; esac

# The comment field of a planted diff ("what" or "caught by").
field() {
  sed -n "/^diff --git/q; s/^# $2: *//p" "$1" | head -n 1
}

if [ "$check_only" = 1 ]; then
  [ ${#diffs[@]} -gt 0 ] || diffs=("$top"/tests/planted/*.diff)
  status=0
  for d in "${diffs[@]}"; do
    [ -e "$d" ] || { echo "plant.sh: no diffs in tests/planted" >&2; exit 2; }
    name=$(basename "$d" .diff)
    if [ -z "$(field "$d" what)" ] || [ -z "$(field "$d" 'caught by')" ]; then
      echo "MALFORMED $name: needs '# what:' and '# caught by:' lines before 'diff --git'"
      status=1
    elif out=$(cd "$top" && git apply --check "$d" 2>&1); then
      echo "applies   $name"
    else
      echo "STALE     $name: $out"
      status=1
    fi
  done
  exit $status
fi

[ ${#diffs[@]} -gt 0 ] || { echo "usage: scripts/plant.sh [options] <diff>..." >&2; exit 2; }
for d in "${diffs[@]}"; do
  [ -f "$d" ] || { echo "plant.sh: no such diff: $d" >&2; exit 2; }
done
git -C "$top" diff --quiet HEAD -- 2>/dev/null ||
  echo "plant.sh: note: uncommitted changes are not in the clone; it builds HEAD $(git -C "$top" rev-parse --short HEAD)"

if [ -z "$workdir" ]; then
  workdir=$(mktemp -d "${TMPDIR:-/tmp}/plant.XXXXXX") || exit 2
  chmod 700 "$workdir"
fi
src=$workdir/src
build=$src/build/ci
logs=$workdir/logs
mkdir -p "$logs"
cleanup() {
  if [ "$keep" = 1 ]; then
    echo "plant.sh: kept $workdir"
  else
    rm -rf "$workdir"
  fi
}
trap cleanup EXIT

if [ ! -d "$src/.git" ]; then
  git clone -q --no-hardlinks "$top" "$src" || exit 2
fi
# A kept clone takes the commits made since.
git -C "$src" fetch -q "$top" HEAD || exit 2
git -C "$src" checkout -q --detach "$(git -C "$top" rev-parse HEAD)" || exit 2
git -C "$src" reset -q --hard && git -C "$src" clean -q -fdx -e build || exit 2

# The sanitizer options CI uses (scripts/test.sh).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$src/scripts/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "plant.sh: building the clean clone in $src (preset ci)"
if ! (cd "$src" && cmake --preset ci >"$logs/configure.log" 2>&1 &&
  cmake --build --preset ci -j "$jobs" >"$logs/baseline-build.log" 2>&1); then
  echo "plant.sh: the clean tree does not build; see $logs" >&2
  tail -n 20 "$logs/baseline-build.log" >&2
  keep=1
  exit 2
fi

# The CTest tests, as "name<TAB>labels<TAB>command words", one a line.
ctest_table() {
  ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | python3 -c '
import json, sys
for t in json.load(sys.stdin).get("tests", []):
    labels = next((p["value"] for p in t.get("properties", []) if p["name"] == "LABELS"), [])
    print(t["name"], ";".join(labels), " ".join(t.get("command", [])), sep="\t")
'
}

# Programs relinked by the last build (paths under the build folder), and the
# programs that depend on one of them or on a relinked shared library in
# ninja's graph: those that load the library, and the tests that drive a
# relinked program (confclient) and so are built after it.
relinked_programs() {
  local log=$1
  local -a linked=()
  mapfile -t linked < <(sed -n 's/.*Linking C\(XX\)\{0,1\} \(executable\|shared library\) \(.*\)$/\3/p' "$log")
  local out
  for out in "${linked[@]}"; do
    echo "$out"
    (cd "$build" && ninja -t query "$out" 2>/dev/null) |
      awk '/^  outputs:/ { out = 1; next } /^  [a-z]/ { out = 0 } out && $1 !~ /^\// && $1 !~ /^cmake_/ { print $1 }'
  done
}

summary=()
status=0
for d in "${diffs[@]}"; do
  name=$(basename "$d" .diff)
  named=$(field "$d" 'caught by')
  echo
  echo "== $name: $(field "$d" what)"
  git -C "$src" reset -q --hard && git -C "$src" clean -q -fdx -e build
  # The tree as it was, built again, so that the next build relinks only
  # what this diff touches (not what the previous one's revert does).
  if ! (cd "$src" && cmake --build --preset ci -j "$jobs" >"$logs/$name.clean-build.log" 2>&1); then
    echo "plant.sh: the clean tree no longer builds; see $logs/$name.clean-build.log" >&2
    keep=1
    exit 2
  fi
  if ! git -C "$src" apply "$d" 2>"$logs/$name.apply.log"; then
    echo "   does not apply: $(head -n 3 "$logs/$name.apply.log")"
    summary+=("STALE      $name (does not apply to HEAD)")
    status=1
    continue
  fi
  if ! (cd "$src" && cmake --build --preset ci -j "$jobs" >"$logs/$name.build.log" 2>&1); then
    # A fault that does not build is caught by the compiler, not by a test.
    echo "   does not build (see $logs/$name.build.log)"
    summary+=("NO BUILD   $name (the fault does not compile; rewrite it)")
    status=1
    continue
  fi
  # Only built files: ninja's phony names ("all", target aliases) go.
  mapfile -t programs < <(relinked_programs "$logs/$name.build.log" | sort -u |
    while read -r p; do [ -f "$build/$p" ] && echo "$p"; done)
  if [ ${#programs[@]} -eq 0 ]; then
    echo "   relinks nothing"
    summary+=("NO CHANGE  $name (relinks no program)")
    status=1
    continue
  fi
  echo "   relinks: ${programs[*]}"

  # First round: the tests whose command runs a relinked program.
  table=$(ctest_table)
  first=()
  while IFS=$'\t' read -r tname tlabels tcommand; do
    for p in "${programs[@]}"; do
      case " $tcommand " in *" $build/$p "* | *"/$p "*) first+=("$tname"); break ;; esac
    done
  done <<<"$table"
  failed=()
  run_round() { # <round name> <ctest selection args...>
    local round=$1
    shift
    local log=$logs/$name.$round.log
    local -a leave=()
    [ -z "$skip" ] || leave=(-LE "$skip")
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 "${leave[@]}" "$@" >"$log" 2>&1
    mapfile -t -O ${#failed[@]} failed < <(sed -n 's/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Exception\|Child aborted\|Not Run\).*/\1/p' "$log")
    grep -q "tests failed out of\|No tests were found" "$log" || return 0
  }
  if [ ${#first[@]} -gt 0 ]; then
    regex="^($(printf '%s\n' "${first[@]}" | sed 's/[][\\.*^$+?(){}|]/\\&/g' | paste -sd '|'))\$"
    echo "   round 1: ${#first[@]} tests of the relinked programs"
    run_round relinked -R "$regex"
  fi
  if [ ${#failed[@]} -eq 0 ] && [ -n "$labels" ]; then
    echo "   round 2: every other test labelled $labels"
    if [ ${#first[@]} -gt 0 ]; then
      run_round labels -L "$labels" -E "$regex"
    else
      run_round labels -L "$labels"
    fi
  fi

  if [ ${#failed[@]} -eq 0 ]; then
    echo "   NOT CAUGHT"
    summary+=("SURVIVED   $name")
    status=1
    continue
  fi
  echo "   caught by: ${failed[*]}"
  # The named test among the failures: its CTest name, or a GoogleTest name
  # or filter that a failing test's log reports as failed.
  verdict="named test not among the failures"
  pattern=$(printf '%s' "$named" | sed 's/[][\\.^$+?(){}|]/\\&/g; s/\*/.*/g')
  if printf '%s\n' "${failed[@]}" | grep -qx -- "$pattern" ||
    cat "$logs/$name".*.log 2>/dev/null | grep -q -- "^\[  FAILED  \] $pattern\( (\|$\)"; then
    verdict="named test failed"
  fi
  summary+=("CAUGHT     $name ($verdict: $named)")
done

echo
echo "plant.sh: summary (logs in $logs)"
printf '  %s\n' "${summary[@]}"
exit $status
