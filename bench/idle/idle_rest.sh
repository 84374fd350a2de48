#!/usr/bin/env bash
# The program at rest beside baresip and linphonec at rest, on the same
# machine, pinned alike.
#
# Starts the release confclient on a private Xvfb screen (openbox, a PulseAudio
# null sink) with a fresh profile, waits for its main window and then until it
# settles, and samples for SECONDS: CPU (user + system, all threads), wake-ups
# a second (voluntary + involuntary context switches summed over every thread)
# and resident memory. baresip idles beside it with a headless configuration
# (no call), and linphonec when installed, sampled over the same window.
# Prints each figure and the ratio ours / baresip's, then the threads of ours
# that woke most, so the next wake-up to remove is named.
#
# --register: a kamailio registrar on this host's first IPv4 address; each
# program registers an account with it before the sampling.
# --inactive: another window (xmessage) is made the active one before the
# sampling, as when the user works in another program.
# --camera: the program has a camera (the synthetic one, a 30 fps pattern
# drawn in the program), so the idle view shows its preview.
# --minimised: the main window is minimised before the sampling (after
# --inactive's window, when both are given).
#
# Usage: bench/idle/idle_rest.sh [--seconds N] [--settle N] [--cpus LIST] [--app PATH] [--register] [--inactive]
#                                [--camera] [--minimised]
# Exits 0 when the programs ran and were sampled.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

seconds=20
settle=5
cpus=6,7
app=build/release/Application/confclient
register=0
inactive=0
camera=0
minimised=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --register) register=1; shift ;;
    --inactive) inactive=1; shift ;;
    --camera) camera=1; shift ;;
    --minimised) minimised=1; shift ;;
    *) echo "idle_rest: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "idle_rest: $app is not built (cmake --build --preset release --target confclient)" >&2; exit 1; }
for tool in Xvfb xdotool baresip; do
  command -v "$tool" >/dev/null || { echo "idle_rest: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done

source scripts/headless.sh
headless_start idle_rest

# A free UDP port on the address (bound once and let go).
free_port() {
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
print(s.getsockname()[1])' "$1"
}

host=127.0.0.1
kport=0
if [ "$register" = 1 ]; then
  command -v kamailio >/dev/null || { echo "idle_rest: kamailio is not installed (scripts/setup.sh)" >&2; exit 1; }
  host=$(hostname -I | tr ' ' '\n' | grep -m1 -E '^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$' || true)
  [ -n "$host" ] || { echo "idle_rest: no IPv4 address for the registrar" >&2; exit 1; }
  kport=$(free_port "$host")
  source bench/support/registrar.sh
  registrar_start "$host" "$kport" carol=carolpw dave=davepw erin=erinpw
fi

# Ours, with a fresh profile (and an account when registering).
mkdir -p "$T/home"
if [ "$register" = 1 ]; then
  cfg="$T/home/data/confclient/config"
  mkdir -p "$cfg"
  printf '[sip]\nlisten_port = %s\ntls_listen_port = %s\n' "$(free_port "$host")" "$(free_port "$host")" > "$cfg/default.ini"
  printf '[1]\nenable = 1\nuser_name = carol\nauth_name = carol\npassword = carolpw\nsip_server.1.address = %s\nsip_server.1.port = %s\nsip_server.1.expires = 300\n' \
    "$host" "$kport" > "$cfg/account.ini"
fi
if [ "$camera" = 1 ]; then export CONFCLIENT_SYNTHETIC_CAMERA=1; else unset CONFCLIENT_SYNTHETIC_CAMERA; fi
XDG_CONFIG_HOME="$T/home/config" XDG_DATA_HOME="$T/home/data" XDG_CACHE_HOME="$T/home/cache" \
  taskset -c "$cpus" "$app" > "$T/app.log" 2>&1 < /dev/null &
app_pid=$!
pids+=($app_pid)
headless_wait_window idle_rest

# baresip at rest: no call, no terminal; an account only when registering.
mkdir -p "$T/bs"
cat > "$T/bs/config" <<EOF
poll_method		epoll
sip_listen		$host:0
net_interface		$host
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
if [ "$register" = 1 ]; then
  echo "<sip:dave@$host:$kport>;auth_pass=davepw;regint=300" > "$T/bs/accounts"
else
  : > "$T/bs/accounts"
fi
: > "$T/bs/contacts"
taskset -c "$cpus" baresip -f "$T/bs" > "$T/bs.log" 2>&1 < /dev/null &
bs_pid=$!
pids+=($bs_pid)

# linphonec at rest, when installed: its own home, no video, no call.
lp_pid=
if command -v linphonec >/dev/null; then
  mkdir -p "$T/lp/home/.local/share/linphone"
  {
    printf '[sip]\nsip_port=%s\nsip_tcp_port=0\nsip_tls_port=0\n' "$(free_port "$host")"
    [ "$register" = 1 ] && printf 'default_proxy=0\n'
    printf '[video]\nenabled=0\ncapture=0\ndisplay=0\n'
    if [ "$register" = 1 ]; then
      printf '[proxy_0]\nreg_proxy=<sip:%s:%s>\nreg_identity=sip:erin@%s\nreg_expires=300\nreg_sendregister=1\npublish=0\n' \
        "$host" "$kport" "$host"
      printf '[auth_info_0]\nusername=erin\npasswd=erinpw\nrealm=loopback.test\ndomain=%s\n' "$host"
    fi
  } > "$T/lp/linphonerc"
  # A pipe held open keeps its console from reading an end of input.
  mkfifo "$T/lp/in"
  sleep 100000 > "$T/lp/in" &
  pids+=($!)
  HOME="$T/lp/home" taskset -c "$cpus" linphonec -c "$T/lp/linphonerc" < "$T/lp/in" > "$T/lp.log" 2>&1 &
  lp_pid=$!
  pids+=($lp_pid)
fi

sleep "$settle"
kill -0 "$bs_pid" 2>/dev/null || { echo "idle_rest: baresip ended early" >&2; cat "$T/bs.log" >&2; exit 1; }
kill -0 "$app_pid" 2>/dev/null || { echo "idle_rest: confclient ended early" >&2; tail -n 40 "$T/app.log" >&2; exit 1; }
if [ -n "$lp_pid" ] && ! kill -0 "$lp_pid" 2>/dev/null; then
  echo "idle_rest: linphonec ended early" >&2; tail -n 20 "$T/lp.log" >&2; lp_pid=
fi
if [ "$register" = 1 ]; then
  for who in carol:confclient dave:baresip erin:linphonec; do
    if grep -q "REGISTERED ${who%%:*} " "$T/kam.log"; then echo "${who#*:}: registered"; else echo "idle_rest: ${who#*:} did not register" >&2; [ "${who#*:}" = linphonec ] && tail -n 5 "$T/lp.log" >&2; fi
  done
fi
# Last, so that nothing the programs did while settling (a registration
# shown) takes the activation back.
if [ "$inactive" = 1 ]; then
  xmessage -geometry 200x60+1000+700 "another program" > /dev/null 2>&1 &
  pids+=($!)
  wait_for 10 xdotool search --onlyvisible --name '^xmessage$' || { echo "idle_rest: the other window did not show" >&2; exit 1; }
  xdotool search --onlyvisible --name '^xmessage$' windowactivate --sync 2>/dev/null || true
  sleep 2 # the repaints of the window losing the activation
fi
if [ "$minimised" = 1 ]; then
  win=$(xdotool search --onlyvisible --class confclient | head -n1)
  xdotool windowminimize --sync "$win" 2>/dev/null || xdotool windowminimize "$win"
  wait_for 10 sh -c "xprop -id '$win' WM_STATE | grep -q Iconic" || { echo "idle_rest: the main window was not minimised" >&2; exit 1; }
  sleep 2 # what the program does on being minimised
  echo "main window: minimised"
fi
echo "active window: $(xdotool getactivewindow getwindowname 2>/dev/null || echo none)"

# snapshot PID FILE: one line "cpu_ns ctxsw rss_kb", then "tid name ctxsw cpu_ns" per thread.
# CPU time is the scheduler's own count in nanoseconds (schedstat) summed over
# the threads, finer than the clock ticks of /proc/PID/stat (10 ms each: one
# tick in a minute is already 0.017 %); a thread that ended between the two
# snapshots takes its time along.
snapshot() {
  local pid=$1 out=$2 t ns sw name total=0 cpu=0
  : > "$out.threads"
  for t in /proc/"$pid"/task/*; do
    sw=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null) || continue
    ns=$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null) || continue
    [ -n "$sw" ] && [ -n "$ns" ] || continue
    total=$((total + sw))
    cpu=$((cpu + ns))
    name=$(tr ' ' '_' 2>/dev/null < "$t/comm") || name='?'   # the thread may have ended
    echo "$(basename "$t") $name $sw $ns" >> "$out.threads"
  done
  echo "$cpu $total $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")" > "$out"
}
# A program not sampled counts as zero.
snapshot_or_zero() { if [ -n "$1" ]; then snapshot "$1" "$2"; else echo "0 0 0" > "$2"; fi; }

snapshot "$app_pid" "$T/app.0"; snapshot "$bs_pid" "$T/bs.0"; snapshot_or_zero "$lp_pid" "$T/lp.0"
t0=$(date +%s.%N)
sleep "$seconds"
snapshot "$app_pid" "$T/app.1"; snapshot "$bs_pid" "$T/bs.1"; snapshot_or_zero "$lp_pid" "$T/lp.1"
t1=$(date +%s.%N)

echo "idle at rest: ${seconds} s sampled after ${settle} s settling, pinned to CPUs $cpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v t0="$t0" -v t1="$t1" \
  -v a0="$(cat "$T/app.0")" -v a1="$(cat "$T/app.1")" -v b0="$(cat "$T/bs.0")" -v b1="$(cat "$T/bs.1")" \
  -v l0="$(cat "$T/lp.0")" -v l1="$(cat "$T/lp.1")" '
  BEGIN {
    dt = t1 - t0
    split(a0, A0, " "); split(a1, A1, " "); split(b0, B0, " "); split(b1, B1, " "); split(l0, L0, " "); split(l1, L1, " ")
    acpu = 100 * (A1[1] - A0[1]) / 1e9 / dt; bcpu = 100 * (B1[1] - B0[1]) / 1e9 / dt; lcpu = 100 * (L1[1] - L0[1]) / 1e9 / dt
    aw = (A1[2] - A0[2]) / dt;               bw = (B1[2] - B0[2]) / dt;               lw = (L1[2] - L0[2]) / dt
    printf "%-24s %12s %12s %12s %8s\n", "", "confclient", "baresip", "linphonec", "ratio"
    printf "%-24s %12.4f %12.4f %12.4f %8s\n", "CPU, % of a core", acpu, bcpu, lcpu, ratio(acpu, bcpu)
    printf "%-24s %12.2f %12.2f %12.2f %8s\n", "wake-ups a second", aw, bw, lw, ratio(aw, bw)
    printf "%-24s %12.1f %12.1f %12.1f %8s\n", "RSS, MB", A1[3] / 1024, B1[3] / 1024, L1[3] / 1024, ratio(A1[3], B1[3])
  }
  function ratio(a, b) { return b > 0 ? sprintf("%.2fx", a / b) : "-" }'

# Which of our threads woke, most first, with the share of a core each took.
echo "confclient threads by wake-ups a second (and % of a core):"
awk -v dt="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" '
  NR == FNR { before[$1] = $3; ns[$1] = $4; next }
  {
    d = ($1 in before) ? $3 - before[$1] : $3; c = ($1 in ns) ? $4 - ns[$1] : $4
    if (d > 0) printf "  %8.2f  %8.4f %%  %s (tid %s)\n", d / dt, 100 * c / 1e9 / dt, $2, $1
  }' \
  "$T/app.0.threads" "$T/app.1.threads" | sort -rn | head -n 15
