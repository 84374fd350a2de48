#!/usr/bin/env bash
# The program at rest beside baresip at rest, on the same machine, pinned alike.
#
# Starts the release confclient on a private Xvfb screen (openbox, a PulseAudio
# null sink) with a fresh profile, waits for its main window and then until it
# settles, and samples for SECONDS: CPU (user + system, all threads), wake-ups
# a second (voluntary + involuntary context switches summed over every thread)
# and resident memory. baresip idles beside it with a headless configuration
# (no account registered, no call), sampled over the same window. Prints each
# figure and the ratio ours / baresip's, then the threads of ours that woke
# most, so the next wake-up to remove is named.
#
# Usage: bench/idle/idle_rest.sh [--seconds N] [--settle N] [--cpus LIST] [--app PATH]
# Exits 0 when both programs ran and were sampled.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds=20
settle=5
cpus=6,7
app=build/release/Application/confclient
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    *) echo "idle_rest: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "idle_rest: $app is not built (cmake --build --preset release --target confclient)" >&2; exit 1; }
for tool in Xvfb xdotool baresip; do
  command -v "$tool" >/dev/null || { echo "idle_rest: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done

source scripts/headless.sh
headless_start idle_rest

# Ours, with a fresh profile.
mkdir -p "$T/home"
XDG_CONFIG_HOME="$T/home/config" XDG_DATA_HOME="$T/home/data" XDG_CACHE_HOME="$T/home/cache" \
  taskset -c "$cpus" "$app" > "$T/app.log" 2>&1 < /dev/null &
app_pid=$!
pids+=($app_pid)
headless_wait_window idle_rest

# baresip at rest: no account registers, no call, no terminal.
mkdir -p "$T/bs"
cat > "$T/bs/config" <<EOF
poll_method		epoll
sip_listen		127.0.0.1:0
net_interface		127.0.0.1
audio_player		alsa,null
audio_alert		alsa,null
audio_source		alsa,null
module_path		/usr/lib/baresip/modules
module			g711.so
module			g722.so
module			alsa.so
module_tmp		uuid.so
module_tmp		account.so
module_app		menu.so
EOF
: > "$T/bs/accounts"
: > "$T/bs/contacts"
taskset -c "$cpus" baresip -f "$T/bs" > "$T/bs.log" 2>&1 < /dev/null &
bs_pid=$!
pids+=($bs_pid)
sleep "$settle"
kill -0 "$bs_pid" 2>/dev/null || { echo "idle_rest: baresip ended early" >&2; cat "$T/bs.log" >&2; exit 1; }
kill -0 "$app_pid" 2>/dev/null || { echo "idle_rest: confclient ended early" >&2; tail -n 40 "$T/app.log" >&2; exit 1; }

# snapshot PID FILE: one line "ticks ctxsw rss_kb", then "tid name ctxsw" per thread.
snapshot() {
  local pid=$1 out=$2 t ticks sw name total=0
  ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  : > "$out.threads"
  for t in /proc/"$pid"/task/*; do
    sw=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null) || continue
    [ -n "$sw" ] || continue
    total=$((total + sw))
    name=$(tr ' ' '_' 2>/dev/null < "$t/comm") || name='?'   # the thread may have ended
    echo "$(basename "$t") $name $sw" >> "$out.threads"
  done
  echo "$ticks $total $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")" > "$out"
}

hz=$(getconf CLK_TCK)
snapshot "$app_pid" "$T/app.0"; snapshot "$bs_pid" "$T/bs.0"
t0=$(date +%s.%N)
sleep "$seconds"
snapshot "$app_pid" "$T/app.1"; snapshot "$bs_pid" "$T/bs.1"
t1=$(date +%s.%N)

echo "idle at rest: ${seconds} s sampled after ${settle} s settling, both pinned to CPUs $cpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v hz="$hz" -v t0="$t0" -v t1="$t1" \
  -v a0="$(cat "$T/app.0")" -v a1="$(cat "$T/app.1")" -v b0="$(cat "$T/bs.0")" -v b1="$(cat "$T/bs.1")" '
  BEGIN {
    dt = t1 - t0
    split(a0, A0, " "); split(a1, A1, " "); split(b0, B0, " "); split(b1, B1, " ")
    acpu = 100 * (A1[1] - A0[1]) / hz / dt; bcpu = 100 * (B1[1] - B0[1]) / hz / dt
    awk_ = (A1[2] - A0[2]) / dt;              bwk = (B1[2] - B0[2]) / dt
    arss = A1[3] / 1024;                      brss = B1[3] / 1024
    printf "%-24s %12s %12s %8s\n", "", "confclient", "baresip", "ratio"
    printf "%-24s %12.2f %12.2f %8s\n", "CPU, % of a core", acpu, bcpu, ratio(acpu, bcpu)
    printf "%-24s %12.1f %12.1f %8s\n", "wake-ups a second", awk_, bwk, ratio(awk_, bwk)
    printf "%-24s %12.1f %12.1f %8s\n", "RSS, MB", arss, brss, ratio(arss, brss)
  }
  function ratio(a, b) { return b > 0 ? sprintf("%.2fx", a / b) : "-" }'

# Which of our threads woke, most first.
echo "confclient threads by wake-ups a second:"
awk -v dt="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" '
  NR == FNR { before[$1] = $3; next }
  { d = ($1 in before) ? $3 - before[$1] : $3; if (d > 0) printf "  %8.1f  %s (tid %s)\n", d / dt, $2, $1 }' \
  "$T/app.0.threads" "$T/app.1.threads" | sort -rn | head -n 15
