#!/usr/bin/env bash
# Set-up, the CI build (clang, -O1, AddressSanitizer + UndefinedBehaviorSanitizer),
# then every test in parallel, the replay of each fuzz corpus through the same
# build included (no second build of the libraries; fuzzing itself is
# scripts/fuzz.sh). Exits non-zero when any test fails.
#
# Each phase's wall time is printed as it ends and again in a table at the
# end, beside the tests' time per label, so a slow phase shows in every log.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

phase_names=()
phase_secs=()
phase_start=0
# phase_begin <name>; phase_end: the wall time between them, in seconds.
phase_begin() {
  phase_names+=("$1")
  phase_start=$(date +%s.%N)
  echo "== phase: $1"
}
phase_end() {
  local secs
  secs=$(awk -v a="$phase_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  phase_secs+=("$secs")
  echo "== phase: ${phase_names[-1]} took ${secs} s"
}
run_start=$(date +%s.%N)

phase_begin "set-up"
# What the build needs first; the tools and peers that only the tests run
# (kamailio, baresip, linphone, tshark, lintian, ...) are installed while the
# CI build compiles, at a low priority, and the tests wait for them.
# Where the install would have to ask for a password (sudo without a cached
# one), it is done here instead, before the build.
bash scripts/setup.sh test-build
mkdir -p build
setup_log=build/setup-test-run.log
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  setsid -w nice -n 10 bash scripts/setup.sh test > "$setup_log" 2>&1 &
  setup_pid=$!
else
  bash scripts/setup.sh test
  setup_pid=
fi
phase_end
jobs=$(nproc)
# The CI build folder takes about 7 GB and the tests' profiles and captures
# some hundred MB more: a disk with less room fails the build part-way with
# "No space left on device", so the room is said first.
free_kb=$(df -Pk build | awk 'NR == 2 { print $4 }')
echo "== disk: $((free_kb / 1024 / 1024)) GB free for build/ ($(df -Pk /tmp | awk 'NR == 2 { printf "%d", $4 / 1024 / 1024 }') GB in /tmp)"
if [ "$free_kb" -lt $((10 * 1024 * 1024)) ]; then
  echo "== disk: under 10 GB free; the build and tests need about 8 GB and may stop for want of room" >&2
fi

phase_begin "configure (ci)"
cmake --preset ci
phase_end
# Two checks over the CI build's compile commands, both a syntax pass (no
# code is generated, no configure of their own), run one after the other
# beside the CI build at the lowest priority, in the time the build leaves a
# core idle (the Erlang peers of the H.323 tests are built one module after
# another, the last links wait for each other) and then beside the tests. A
# finding of either fails the run, after the tests have run.
# - The lock contracts the headers state (GUARDED_BY, REQUIRES, ...), checked
#   by clang's analysis over the sources of the libraries that carry them,
#   with the thread-safety preset's flags: a finding (or any other warning
#   there) fails (scripts/thread_safety_check.py).
# - What the run and package builds compile (every source outside the tests',
#   benchmarks' and fuzzers' folders) through g++'s parser: the CI build is
#   clang's, which compiles the test programs in a little over half of g++'s
#   time, and the run and package builds are g++'s, so a construct clang takes
#   and g++ refuses fails here (scripts/syntax_pass.py), each unity batch the
#   build compiles them in as a whole. They include no file the build
#   generates (the batches are written at configure time), so the configured
#   tree is enough.
# The kernel shares the processor between sessions before it looks at nice
# values (autogroup scheduling): the checks' session lowers its own weight,
# or it would take half of the cores.
safety_log=build/thread-safety-check.log
safety_end=build/thread-safety-check.end
syntax_log=build/gcc-syntax.log
syntax_end=build/gcc-syntax.end
rm -f "$safety_end" "$syntax_end"
checks_start=$(date +%s.%N)
# Each check writes its status and the time it ended to its .end file.
setsid -w bash -c '
  if [ -w /proc/self/autogroup ]; then echo 19 > /proc/self/autogroup 2>/dev/null || true; fi
  status=0
  nice -n 19 python3 scripts/thread_safety_check.py build/ci/compile_commands.json build/ci/thread_safety_targets.txt "$1" > "$2" 2>&1 || status=$?
  echo "$status $(date +%s.%N)" > "$3"
  status=0
  nice -n 19 python3 scripts/syntax_pass.py g++ build/ci/compile_commands.json "$PWD/" "$1" > "$4" 2>&1 || status=$?
  echo "$status $(date +%s.%N)" > "$5"' _ "$jobs" "$safety_log" "$safety_end" "$syntax_log" "$syntax_end" &
checks_pid=$!
# A run that stops early takes the checks with it.
trap 'kill -- -"$checks_pid" 2>/dev/null || true' EXIT
phase_begin "build (ci)"
cmake --build --preset ci -j "$jobs"
phase_end
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$PWD/scripts/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
phase_begin "set-up, test tools"
if [ -n "$setup_pid" ] && ! wait "$setup_pid"; then
  cat "$setup_log" >&2
  echo "== set-up: the tests' tools and peers could not be installed (above)" >&2
  exit 1
fi
phase_end
# The run's report lists the slowest tests; ctest's own summary ends the output.
report=build/ci/ctest-report.xml
log=build/ci/ctest-output.txt
rm -f "$report"
status=0
# Every peer a test starts carries the run's id; none may be left at the end.
export CONFCLIENT_TEST_RUN="ctest-$$-$(date +%s%N)"
# ctest starts a parallel run's costliest tests first. A fresh build folder
# has no costs of its own yet: the slowest tests of an earlier run
# (scripts/slow_tests.txt) are given theirs, so that no long test starts
# last and runs alone at the end.
cost=build/ci/Testing/Temporary/CTestCostData.txt
if [ ! -s "$cost" ]; then
  mkdir -p "$(dirname "$cost")"
  python3 scripts/slowest_tests.py --cost-data scripts/slow_tests.txt > "$cost" || rm -f "$cost"
fi
# More tests than cores run at once: many of them wait most of their time on
# peers, timers and windows (on two cores the cores were a quarter idle with
# one test per core). Twice the cores, at most four more than them.
test_jobs=$((jobs * 2))
if [ "$test_jobs" -gt $((jobs + 4)) ]; then
  test_jobs=$((jobs + 4))
fi
phase_begin "tests"
# A test that fails is run once more at once, and the run fails only if it
# fails again: many tests here drive real peers, registrars and windows
# beside a few thousand others, and a single lost race there must not cost
# the whole landing. Every test that needed the second run is listed after
# the run (build/ci/retried-tests.txt) with its first failure's output above
# in the log: each of them is a fault to mend, never an accepted state.
# pipefail: the pipeline fails with ctest.
ctest --preset ci -j "$test_jobs" --repeat until-pass:2 --output-junit "$PWD/$report" "$@" 2>&1 | tee "$log" || status=$?
phase_end
# The checks go on beside the tests when the build ended first (the tests
# leave a core idle part of the time, waiting on peers and timers).
phase_begin "syntax checks, rest"
wait "$checks_pid" || true
trap - EXIT
phase_end
# check_result <.end file> <name> <start>: the check's status in
# check_status (1 when it never ended), its time from start to end a phase of
# the table.
check_result() {
  local stop
  read -r check_status stop < "$1" 2>/dev/null || { check_status=1; stop=$(date +%s.%N); }
  phase_names+=("$2")
  phase_secs+=("$(awk -v a="$3" -v b="$stop" 'BEGIN { printf "%.1f", b - a }')")
  echo "== the $2 took ${phase_secs[-1]} s, beside the CI build and the tests"
}
check_result "$safety_end" "thread-safety check, in all" "$checks_start"
safety=$check_status
if [ "$safety" -ne 0 ]; then
  # The findings (or why the check could not run).
  grep -E 'error|warning|refuses' "$safety_log" | head -100 || tail -50 "$safety_log"
fi
# It started when the thread-safety check ended.
syntax_start=$(awk '{ print $2 }' "$safety_end" 2>/dev/null || echo "$checks_start")
check_result "$syntax_end" "g++ syntax, in all" "$syntax_start"
syntax=$check_status
# Its summary, or each refusal.
head -c 200000 "$syntax_log" 2>/dev/null || true
retried=build/ci/retried-tests.txt
awk 'match($0, /Test +#[0-9]+: [^ ]+/) {
       name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name)
       if ($0 ~ /\*\*\*/) failed[name] = 1
       else if ($0 ~ / Passed / && (name in failed)) print name
     }' "$log" | sort -u > "$retried" || true
if [ -s "$retried" ]; then
  echo
  echo "Tests that failed and passed when run again ($(wc -l < "$retried"); their first failure is in the log above):"
  sed 's/^/  /' "$retried"
fi
bash scripts/peers_left.sh "$CONFCLIENT_TEST_RUN" || status=1
echo
python3 scripts/slowest_tests.py "$report" 20 || true
echo
echo "Phase times (wall, $jobs build jobs, $test_jobs test jobs):"
for i in "${!phase_names[@]}"; do
  printf '  %-28s %8s s\n' "${phase_names[$i]}" "${phase_secs[$i]}"
done
printf '  %-28s %8s s\n' "whole run" "$(awk -v a="$run_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
ctest --preset ci --show-only=json-v1 "$@" > build/ci/ctest-tests.json 2>/dev/null || true
python3 scripts/slowest_tests.py --labels "$report" build/ci/ctest-tests.json || true
echo
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
if [ "$syntax" -ne 0 ]; then
  echo "g++ refuses sources the run build compiles (python3 scripts/syntax_pass.py g++ build/ci/compile_commands.json $PWD/; its output: $syntax_log)."
  [ "$status" -ne 0 ] || status=$syntax
fi
if [ "$safety" -ne 0 ]; then
  echo "The thread-safety check failed (python3 scripts/thread_safety_check.py build/ci/compile_commands.json build/ci/thread_safety_targets.txt; its output: $safety_log)."
  [ "$status" -ne 0 ] || status=$safety
fi
exit "$status"
