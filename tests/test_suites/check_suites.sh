#!/usr/bin/env bash
# check_suites.sh <cmake> <ctest> <TestSuitesAdd.cmake> <sample program>
# Registers the sample program's suites as the build registers a unit test
# program's, runs them with CTest in a throw-away folder and checks each
# suite's result: a failing test fails its suite, also beside a skipped one;
# a suite of skipped tests only reads as skipped; disabled tests are left out;
# a program that cannot list its tests is a failing test.
set -euo pipefail
cmake=$1; ctest=$2; script=$3; sample=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
register() { # <program> <target>
  "$cmake" -DTEST_PROGRAM="$1" -DTEST_TARGET="$2" -DTEST_WORKING_DIR="$dir" -DCTEST_FILE="$dir/$2.cmake" \
    -DTEST_TIMEOUT=30 -DSUITE_TIMEOUT_CAP=50 -DTEST_LABELS=unit -DTEST_ENVIRONMENT="SAMPLE_A=1;SAMPLE_B=2" \
    -P "$script"
  echo "include([==[$dir/$2.cmake]==])" >> "$dir/CTestTestfile.cmake"
}
register "$sample" sample
register /bin/false unlisted
"$ctest" --test-dir "$dir" --no-tests=error > "$dir/out.txt" 2>&1 || true
fail=0
expect() { # <test name> <Passed|Failed|Skipped>
  local line
  line=$(grep -F " $1 " "$dir/out.txt" | grep -E 'Test +#' || true)
  case "$2:$line" in
    Passed:*"   Passed"* | Failed:*"***Failed"* | Skipped:*"***Skipped"*) ;;
    *)
      echo "FAIL: $1 should have $2: ${line:-not run}"
      fail=1
      ;;
  esac
}
expect 'sample:Passing.*' Passed
expect 'sample:Failing.*' Failed
expect 'sample:Skipped.*' Skipped
expect 'sample:SkippedAndFailing.*' Failed
expect 'sample:SkippedAndPassing.*' Passed
expect 'sample:PartlyOff.*' Passed
expect 'sample:Small/Sized.*' Passed
expect 'unlisted:LISTING_FAILED' Failed
if grep -q 'DISABLED_Off' "$dir/out.txt"; then
  echo "FAIL: a disabled suite was registered"
  fail=1
fi
# Eight tests, nothing else; each suite's time-out is its tests' added up,
# up to the cap, and the program's environment reaches every suite.
count=$(grep -cE 'Test +#' "$dir/out.txt" || true)
if [ "$count" -ne 8 ]; then
  echo "FAIL: $count tests registered, 8 expected"
  fail=1
fi
timeout_of() { grep -F "set_tests_properties([==[sample:$1.*]==]" "$dir/sample.cmake" | grep -oE 'TIMEOUT [0-9]+' || true; }
[ "$(timeout_of PartlyOff)" = "TIMEOUT 30" ] || { echo "FAIL: one test's suite: $(timeout_of PartlyOff), 30 expected"; fail=1; }
[ "$(timeout_of Passing)" = "TIMEOUT 50" ] || { echo "FAIL: two tests' suite: $(timeout_of Passing), the cap (50) expected"; fail=1; }
"$ctest" --test-dir "$dir" --show-only=json-v1 > "$dir/tests.json"
if ! grep -q '"SAMPLE_B=2"' "$dir/tests.json"; then
  echo "FAIL: the program's environment is not a suite's"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  cat "$dir/out.txt"
  exit 1
fi
echo "every suite ended as it should"
