#!/usr/bin/env bash
# Every test program run three times in one process, in a shuffled order each
# time (--gtest_repeat=3 --gtest_shuffle), so that a test which keeps state
# between runs, depends on the order of the others or on a timing window
# fails here rather than now and then in CI. Each program has a bounded time;
# its output is in build/<preset>/repeat-logs/<program>.log and the seed of
# the run is printed with every failure, so the order can be replayed with
# --gtest_random_seed. Exits non-zero when any program fails or times out.
#   scripts/repeat.sh                  every test program of the ci build
#   scripts/repeat.sh '^sip_core_'     those whose names match (extended regex)
# Environment: PRESET (ci), JOBS (3), REPEAT (3), LIMIT (seconds per program,
# 900), SEED (gtest's random seed, 0 = from the time), BUILD=0 to skip the build.
# LOGS (the log folder, build/<preset>/repeat-logs). LOAD=1 keeps every CPU
# the programs may use busy beside them (stress-ng, one worker per CPU of the
# affinity the script runs under), as on a loaded CI machine, so that timing
# windows show.
# Extra arguments go to every test program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

pattern=${1:-.}
shift || true
preset=${PRESET:-ci}
jobs=${JOBS:-3}
repeat=${REPEAT:-3}
limit=${LIMIT:-900}
seed=${SEED:-0}
build=build/$preset

[ -f "$build/build.ninja" ] || cmake --preset "$preset" >/dev/null
mapfile -t programs < <(ninja -C "$build" -t targets all | sed -n 's/^\([a-z0-9_]*tests\{0,1\}\): phony$/\1/p' |
                        grep -v '^cmake_' | grep -E "$pattern" | grep -E '_tests?$' | sort || true)
if [ "${#programs[@]}" -eq 0 ]; then
    echo "no test program matches $pattern" >&2
    exit 2
fi
if [ "${BUILD:-1}" != 0 ]; then
    cmake --build --preset "$preset" -j "$jobs" --target "${programs[@]}"
fi

logs=${LOGS:-$build/repeat-logs}
rm -rf "$logs"
mkdir -p "$logs"
if [ "$preset" = ci ]; then
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$PWD/scripts/asan.supp}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
run_one() {
    local name=$1 build=$2 logs=$3 repeat=$4 limit=$5 seed=$6
    shift 6
    local path
    path=$(find "$build" -name "$name" -type f -perm -u+x | head -n 1)
    if [ -z "$path" ]; then
        echo "$name: not built"
        return 1
    fi
    local rc=0 start=$SECONDS
    # SIGTERM at the limit, SIGKILL 30 s later: a hung program ends either way.
    timeout -k 30 "$limit" "$path" --gtest_repeat="$repeat" --gtest_shuffle --gtest_random_seed="$seed" "$@" \
        >"$logs/$name.log" 2>&1 || rc=$?
    local took=$((SECONDS - start))
    if [ "$rc" -eq 0 ]; then
        echo "$name: passed (${took} s)"
        return 0
    fi
    local why="rc=$rc"
    [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ] && why="timed out after $limit s"
    local seeds
    seeds=$(sed -n 's/^Note: Randomizing tests. orders with a seed of \([0-9]*\).*/\1/p' "$logs/$name.log" | sort -u |
            tr '\n' ' ')
    echo "$name: FAILED ($why, ${took} s, seeds $seeds)"
    grep -E '^\[  FAILED  \] [A-Za-z_0-9/.]+' "$logs/$name.log" | sed 's/ (.*//' | sort | uniq -c | sed 's/^/    /' || true
    return 1
}
export -f run_one
status=0
if [ "${LOAD:-0}" != 0 ]; then
    stress-ng --cpu "$(nproc)" --quiet &
    load_pid=$!
    trap 'kill "$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true' EXIT
fi
export CONFCLIENT_TEST_RUN="repeat-$$-$(date +%s%N)"
printf '%s\n' "${programs[@]}" |
    xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$logs" "$repeat" "$limit" "$seed" "$@" || status=$?
bash scripts/peers_left.sh "$CONFCLIENT_TEST_RUN" || status=1
if [ "$status" -eq 0 ]; then
    echo "repeat $repeat, shuffled: all ${#programs[@]} programs passed"
else
    echo "repeat $repeat, shuffled: failures, logs in $logs" >&2
fi
exit "$status"
