#!/usr/bin/env bash
# Set-up, the CI build (-O1, AddressSanitizer + UndefinedBehaviorSanitizer),
# the libFuzzer programs (clang, fuzz preset), then every test in parallel,
# the replay of each fuzz corpus included. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
# The fuzz programs must keep building with clang; fuzzing itself is
# scripts/fuzz.sh, since a short random run would make CI fail by chance.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --preset ci -j "$jobs" "$@"
