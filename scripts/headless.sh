# Sourced by scripts that run the program without a display of their own
# (scripts/run.sh, bench/idle/idle_rest.sh), under set -e. Sourcing makes a
# private folder T and an array pids: at exit the processes in pids are
# stopped, last started first, and T is removed.
T=$(mktemp -d)
chmod 700 "$T"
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

# headless_start NAME: a private Xvfb screen with openbox and a PulseAudio null
# sink (when installed and no server is set), exported as DISPLAY,
# XDG_RUNTIME_DIR and PULSE_SERVER. NAME prefixes the messages.
headless_start() {
  local name=$1
  mkdir -m 700 "$T/run"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp > "$T/xvfb.log" 2>&1 < /dev/null 5> "$T/display" &
  pids+=($!)
  wait_for 10 test -s "$T/display" || { echo "$name: Xvfb did not start" >&2; cat "$T/xvfb.log" >&2; exit 1; }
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
    wait_for 10 pactl info || echo "$name: no PulseAudio null sink; going on without sound" >&2
  fi
}

# headless_wait_window NAME: waits up to 60 s for the program's main window;
# without it, prints the end of $T/app.log and exits.
headless_wait_window() {
  if ! wait_for 60 xdotool search --onlyvisible --class confclient; then
    echo "$1: the main window did not show within 60 s" >&2
    tail -n 40 "$T/app.log" >&2
    exit 1
  fi
}
