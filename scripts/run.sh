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

bash scripts/setup.sh build
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target confclient
app=build/release/Application/confclient

source scripts/headless.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless_start run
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
headless_wait_window run
shown=$(date +%s.%N)
# The window fades in over 0.3 s and lays out its idle view 1.2 s after it
# shows (the local picture, or the no-camera notice): take the picture after that.
sleep 3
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
