#!/usr/bin/env bash
# Peer programs a test run started and left running. The run exports
# CONFCLIENT_TEST_RUN=<id> before its tests start; every peer a test starts
# inherits it (tests/support/peer_process.h passes it on to a peer started
# with an environment of its own). After the run, this lists the peer
# processes still carrying that id (by name, as /proc/<pid>/comm gives it:
# at most 15 characters), waits a bounded time for them to end (a
# peer's children may outlive it for a moment), then stops what is left by
# its process id and fails, naming each one. The X servers, window managers
# and input tools of the window tests are peers as well.
#   scripts/peers_left.sh <id>
set -euo pipefail

id=${1:?usage: peers_left.sh <run id>}
peers='^(kamailio|sipp|baresip|linphonec|at-spi-bus-laun|at-spi2-registr|turnserver|ffmpeg|ffprobe|beam\.smp|erl|erl_child_setup|tshark|dumpcap|paplay|videod_call_pee(r)?|Xvfb|openbox|xdotool|share_test_wind)$'

left() {
    local dir pid name
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" = "$$" ] && continue
        name=$(cat "$dir/comm" 2>/dev/null) || continue
        [[ $name =~ $peers ]] || continue
        # A zombie's environment is gone; its parent reaps it.
        tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qx "CONFCLIENT_TEST_RUN=$id" || continue
        echo "$pid"
    done
}

deadline=$((SECONDS + 10))
mapfile -t pids < <(left)
while [ "${#pids[@]}" -gt 0 ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.2
    mapfile -t pids < <(left)
done
if [ "${#pids[@]}" -eq 0 ]; then
    echo "peer processes left by the tests: none"
    exit 0
fi
echo "peer processes left by the tests: ${#pids[@]}" >&2
for pid in "${pids[@]}"; do
    echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-200)" >&2
done
for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
done
sleep 1
for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
done
exit 1
