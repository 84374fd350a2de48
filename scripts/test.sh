#!/usr/bin/env bash
# Set-up, the CI build (-O1, AddressSanitizer + UndefinedBehaviorSanitizer),
# then every test in parallel, the replay of each fuzz corpus through the same
# build included (no second build of the libraries; fuzzing itself is
# scripts/fuzz.sh). Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$PWD/scripts/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The lock contracts the headers state (GUARDED_BY, REQUIRES, ...), checked by
# clang over the sources of the libraries that carry them; a finding (or any
# other warning there) fails the run, after the tests have run.
safety=0
cmake --preset thread-safety >/dev/null
cmake --build --preset thread-safety -j "$jobs" || safety=$?
# The application's sources through clang's parser (syntax only, no code):
# a construct g++ takes and clang refuses fails the run, after the tests.
syntax=0
python3 scripts/clang_syntax.py build/ci/compile_commands.json /Application/ "$jobs" || syntax=$?
# The run's report lists the slowest tests; ctest's own summary ends the output.
report=build/ci/ctest-report.xml
log=build/ci/ctest-output.txt
rm -f "$report"
status=0
# Every peer a test starts carries the run's id; none may be left at the end.
export CONFCLIENT_TEST_RUN="ctest-$$-$(date +%s%N)"
# pipefail: the pipeline fails with ctest.
ctest --preset ci -j "$jobs" --output-junit "$PWD/$report" "$@" 2>&1 | tee "$log" || status=$?
bash scripts/peers_left.sh "$CONFCLIENT_TEST_RUN" || status=1
echo
python3 scripts/slowest_tests.py "$report" 20 || true
echo
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" || true
if [ "$syntax" -ne 0 ]; then
  echo "clang refuses application sources (python3 scripts/clang_syntax.py build/ci/compile_commands.json /Application/)."
  [ "$status" -ne 0 ] || status=$syntax
fi
if [ "$safety" -ne 0 ]; then
  echo "The thread-safety check failed (cmake --build --preset thread-safety)."
  [ "$status" -ne 0 ] || status=$safety
fi
exit "$status"
