#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer) and fuzzes one target for as long
# as asked:
#
#   bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# The seeds and regression inputs in the repository are only read; inputs the
# run finds interesting go to build/fuzz/corpus/TARGET/, and a crash, hang or
# leak goes to build/fuzz/findings/TARGET/. Copy a finding into the target's
# corpus folder as regress-<what it shows> so that CI replays it from then on.
# One fuzzer process at a time; FUZZ_JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

usage() {
  echo "usage: bash scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
[[ $target =~ ^[A-Za-z0-9_]+$ ]] || usage
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] || usage

bash scripts/setup.sh test
cmake --preset fuzz >/dev/null
build=build/fuzz
if [ ! -f "$build/fuzz/$target.corpus" ]; then
  echo "fuzz: no target $target; the targets are:" >&2
  for f in "$build"/fuzz/*.corpus; do
    [ -f "$f" ] && echo "  $(basename "$f" .corpus)" >&2
  done
  exit 2
fi
cmake --build --preset fuzz -j "${FUZZ_JOBS:-$(nproc)}" --target "$target"

seeds=$(cat "$build/fuzz/$target.corpus")
work=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$work" "$findings"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work" "$seeds" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz: $target found a fault; the input is in $findings/" >&2
  echo "fuzz: add it to $seeds/ as regress-<what it shows>" >&2
fi
exit "$status"
