#!/usr/bin/env bash
# The threaded test programs (or those whose names match the first argument,
# an extended regular expression) built with ThreadSanitizer and run three
# times each in a shuffled order: the SIP stack (NAT and ICE included), the
# socket, timer and group-lock layer NAT and ICE run on, TalkD, the logic hub,
# the video engine and coding and the RTP transport. Any data
# race, lock-order inversion or failed test fails the run; the reports are in
# build/tsan/tsan-logs/. Extra arguments go to every test program.
#   scripts/tsan.sh                      every one of them
#   scripts/tsan.sh '^sip_(shell|ua)_'   some of them
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

pattern=${1:-^(sip_|talkd_|logichub_tests|pj_tests|vcodec_|vengine_|rtptrans_)}
shift || true
jobs=${JOBS:-3}
cmake --preset tsan >/dev/null
mapfile -t programs < <(ninja -C build/tsan -t targets all | sed -n 's/^\([a-z0-9_]*tests\{0,1\}\): phony$/\1/p' |
                        grep -v '^cmake_' | grep -E "$pattern" | grep -E '_tests?$' || true)
if [ "${#programs[@]}" -eq 0 ]; then
    echo "no test program matches $pattern" >&2
    exit 2
fi
cmake --build --preset tsan -j "$jobs" --target "${programs[@]}"

logs=build/tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:history_size=4}"
run_one() {
    local name=$1 logs=$2
    shift 2
    local path
    path=$(find build/tsan -name "$name" -type f -perm -u+x | head -n 1)
    local rc=0 start=$SECONDS
    timeout 1800 "$path" --gtest_repeat=3 --gtest_shuffle "$@" >"$logs/$name.log" 2>&1 || rc=$?
    local races
    races=$(grep -c 'WARNING: ThreadSanitizer' "$logs/$name.log" || true)
    echo "$name rc=$rc reports=$races seconds=$((SECONDS - start))"
    [ "$rc" -eq 0 ] && [ "$races" -eq 0 ]
}
export -f run_one
status=0
start=$SECONDS
printf '%s\n' "${programs[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$@" || status=$?
echo "ran ${#programs[@]} programs in $((SECONDS - start)) s with $jobs at a time"
[ "$status" -eq 0 ] && echo "ThreadSanitizer: clean" || echo "ThreadSanitizer: failures, see $logs" >&2
exit "$status"
