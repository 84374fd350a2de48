#!/usr/bin/env bash
# Set-up, the release build of the program, then confclient itself.
#
# Without a display (no DISPLAY and no WAYLAND_DISPLAY) the program runs on a
# private Xvfb screen with the openbox window manager and a PulseAudio null
# sink. With CI=true or --smoke, or with neither a display nor a terminal, it
# is a smoke run: wait until the main window
# is shown, save a screenshot as build/confclient-screenshot.png, quit the
# program cleanly (SIGTERM) and exit 0 when it ended well. The smoke run keeps
# its settings and data in a private temporary folder.
#
# Other arguments are handed to confclient. The benchmarks: scripts/bench.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

smoke=0
args=()
for a in "$@"; do
  if [ "$a" = "--smoke" ]; then smoke=1; else args+=("$a"); fi
done
if [ "${CI:-}" = "true" ]; then smoke=1; fi
# Without a display and without a terminal nobody can look at the window or
# close it: the run is a smoke run then too, so the command ends.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ ! -t 0 ]; then smoke=1; fi

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target confclient
app=build/release/Application/confclient

T=$(mktemp -d)
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls the command until it succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $end ]; then return 1; fi
    sleep 0.1
  done
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mkdir -m 700 "$T/run"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp > "$T/xvfb.log" 2>&1 < /dev/null 5> "$T/display" &
  pids+=($!)
  wait_for 10 test -s "$T/display" || { echo "run: Xvfb did not start" >&2; cat "$T/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$T/display")"
  export XDG_RUNTIME_DIR="$T/run"
  if command -v openbox >/dev/null 2>&1; then
    openbox > "$T/openbox.log" 2>&1 < /dev/null &
    pids+=($!)
  fi
  if command -v pulseaudio >/dev/null 2>&1 && [ -z "${PULSE_SERVER:-}" ]; then
    mkdir -p "$T/pa/home/.config/pulse"
    printf 'default-sample-rate = 48000\nalternate-sample-rate = 48000\n' > "$T/pa/home/.config/pulse/daemon.conf"
    HOME="$T/pa/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --realtime=no \
      --high-priority=no --log-target=stderr \
      -L "module-native-protocol-unix auth-anonymous=1" \
      -L "module-null-sink sink_name=nullsink rate=48000 channels=2" > "$T/pa.log" 2>&1 < /dev/null &
    pids+=($!)
    export PULSE_SERVER="unix:$T/run/pulse/native"
    wait_for 10 pactl info || echo "run: no PulseAudio null sink; going on without sound" >&2
  fi
  echo "run: no display; confclient runs on Xvfb $DISPLAY"
fi

if [ "$smoke" -eq 0 ]; then
  status=0
  "$app" "${args[@]+"${args[@]}"}" || status=$?
  exit $status
fi

# Smoke run.
mkdir -p "$T/home"
export XDG_CONFIG_HOME="$T/home/config" XDG_DATA_HOME="$T/home/data" XDG_CACHE_HOME="$T/home/cache"
started=$(date +%s.%N)
"$app" "${args[@]+"${args[@]}"}" > "$T/app.log" 2>&1 < /dev/null &
app_pid=$!
pids+=($app_pid)
if ! wait_for 60 xdotool search --onlyvisible --class confclient; then
  echo "run: the main window did not show within 60 s" >&2
  tail -n 40 "$T/app.log" >&2
  exit 1
fi
shown=$(date +%s.%N)
# The window fades in over 0.3 s: take the picture after that.
sleep 1
shot=build/confclient-screenshot.png
import -window root "$shot"
kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
unset 'pids[${#pids[@]}-1]'
awk -v a="$started" -v b="$shown" -v s="$shot" -v r="$status" \
  'BEGIN { printf "run: main window shown after %.2f s; screenshot %s; exit status %d\n", b - a, s, r }'
if [ "$status" -ne 0 ]; then
  tail -n 40 "$T/app.log" >&2
  exit 1
fi
