#!/usr/bin/env bash
# PulseAudio's own module-echo-cancel (aec_method=webrtc, Debian's pulseaudio
# and webrtc-audio-processing) on the echo benchmark's recordings, beside our
# send chain: the module's column of echo_recordings_bench's table.
#
# The module's gain control is off (aec_args="analog_gain_control=0
# digital_gain_control=0", the names its webrtc adapter parses); its other
# settings are the module's defaults (high-pass filter, noise suppression,
# the canceller finding the delay itself). Left on, its analog gain control
# pulled the microphone's volume to a third and the figures could not be set
# beside ours. The benchmark judges ours both as the program runs it and
# without its gain control, as the module runs; each chain's gain on our
# speech is taken out of its figures.
#
# A private PulseAudio (a unix socket only, in a temporary folder) runs two
# null sinks at 16 kHz mono: "mic", whose monitor is the module's
# microphone, and "spk", the module's loudspeaker; the module is loaded once
# both play. Each take's microphone is played into "mic" and its far end into
# the module's sink at the same moment; what the module's source gives is
# recorded. The same again with
# the microphone without the far end's echo and a silent far end: the
# measure of our words. A fresh daemon for each run, so that no run learns
# from the one before. The sinks run in real time, so the 14 takes take
# about a minute and a half, four at a time: too long for the benchmark
# program to run by itself, so the figures this script printed are also
# recorded in echo_recordings_bench.cpp (kModuleFigures).
#
# Usage: bench/voice_aec/pulseaudio_echo_cancel.sh [BENCH_PROGRAM]
# (default: build/release/bench/echo_recordings_bench).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

bench=${1:-build/release/bench/echo_recordings_bench}
if [ ! -x "$bench" ]; then
  echo "pulseaudio_echo_cancel: $bench is not built (cmake --preset release -DCONFCLIENT_BENCH=ON)" >&2
  exit 1
fi
for tool in pulseaudio pactl pacat parecord; do
  command -v "$tool" >/dev/null || { echo "pulseaudio_echo_cancel: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The recordings, as the benchmark makes them.
ECHO_RECORDINGS_DUMP="$work" "$bench" --benchmark_filter=PulseAudioWebrtc >/dev/null

wait_for() { # wait_for SECONDS CMD...
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

both_play() { # both_play SERVER: both null sinks are running
  [ "$(PULSE_SERVER=$1 pactl list short sinks | grep -c RUNNING)" -ge 2 ]
}

# run_module MIC FAR OUT: one run of the module in a daemon of its own.
run_module() {
  local mic=$1 far=$2 out=$3
  local d
  d=$(mktemp -d "$work/pa.XXXXXX")
  mkdir -p "$d/run" "$d/home/.config/pulse"
  chmod 700 "$d/run"
  printf 'default-sample-rate = 16000\nalternate-sample-rate = 16000\n' >"$d/home/.config/pulse/daemon.conf"
  XDG_RUNTIME_DIR="$d/run" HOME="$d/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --realtime=no --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=mic rate=16000 channels=1" \
    -L "module-null-sink sink_name=spk rate=16000 channels=1" \
    >"$d/pa.log" 2>&1 </dev/null &
  local pa=$!
  local server="unix:$d/run/pulse/native"
  if ! PULSE_SERVER=$server wait_for 10 pactl info || ! PULSE_SERVER=$server wait_for 5 pactl list short sources; then
    echo "pulseaudio_echo_cancel: the daemon did not start; its log:" >&2
    cat "$d/pa.log" >&2
    kill -TERM "$pa" 2>/dev/null
    return 1
  fi
  local sample_format=(--raw --format=s16le --rate=16000 --channels=1 --latency-msec=10)
  # Both sinks play silence at 10 ms of latency before the module is loaded
  # and until the take has played: loaded beside an idle microphone (the
  # monitor of an idle null sink delivers nothing) and a loudspeaker at the
  # null sink's default latency, the module's start-up resynchronisation
  # handed its canceller the far end 870 ms after the echo it made, and
  # nothing was cancelled.
  PULSE_SERVER=$server pacat "${sample_format[@]}" -d spk /dev/zero </dev/null &
  local z1=$!
  PULSE_SERVER=$server pacat "${sample_format[@]}" -d mic /dev/zero </dev/null &
  local z2=$!
  if ! wait_for 5 both_play "$server"; then
    echo "pulseaudio_echo_cancel: the null sinks did not start playing" >&2
    kill -TERM "$pa" "$z1" "$z2" 2>/dev/null
    return 1
  fi
  PULSE_SERVER=$server pactl load-module module-echo-cancel source_name=ec_src sink_name=ec_sink \
    source_master=mic.monitor sink_master=spk aec_method=webrtc \
    aec_args='"analog_gain_control=0 digital_gain_control=0"' rate=16000 channels=1 >/dev/null
  PULSE_SERVER=$server parecord "${sample_format[@]}" -d ec_src "$out" </dev/null &
  local rec=$!
  # The recorder runs before the players start; the benchmark finds where
  # the take begins in what it recorded.
  sleep 0.3
  PULSE_SERVER=$server pacat "${sample_format[@]}" -d mic "$mic" </dev/null &
  local p1=$!
  PULSE_SERVER=$server pacat "${sample_format[@]}" -d ec_sink "$far" </dev/null &
  local p2=$!
  wait "$p1" "$p2"
  sleep 0.3
  kill -INT "$rec"
  wait "$rec" || true
  kill -TERM "$z1" "$z2"
  wait "$z1" "$z2" || true
  kill -TERM "$pa"
  wait "$pa" || true
}

run_take() {
  local key=$1
  local silent="$work/$key.silent.raw"
  head -c "$(stat -c %s "$work/$key.far.raw")" /dev/zero >"$silent"
  run_module "$work/$key.mic.raw" "$work/$key.far.raw" "$work/$key.module.raw"
  run_module "$work/$key.micalone.raw" "$silent" "$work/$key.module-alone.raw"
}

keys=()
for f in "$work"/*.mic.raw; do
  k=$(basename "$f" .mic.raw)
  keys+=("$k")
done
running=0
for k in "${keys[@]}"; do
  run_take "$k" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
pids=()
for k in "${keys[@]}"; do
  for out in "$work/$k.module.raw" "$work/$k.module-alone.raw"; do
    if [ ! -s "$out" ]; then
      echo "pulseaudio_echo_cancel: the module's run gave no $out" >&2
      exit 1
    fi
  done
done

ECHO_RECORDINGS_MODULE="$work" "$bench" --benchmark_filter='PulseAudioModule|OurChain|PulseAudioWebrtc'
