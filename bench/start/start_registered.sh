#!/usr/bin/env bash
# From start to registered: the program beside baresip on the same kamailio.
#
# kamailio (on this host's first non-loopback IPv4 address, digest
# authentication) stamps each accepted REGISTER with its own clock. Each round
# starts the release confclient on a private Xvfb screen with an account for
# carol, then baresip with an account for dave, one after the other; a start's
# figure is the registrar's stamp of its accepted REGISTER less the moment
# just before the program was started. Each program is stopped before the
# next start. Prints every round, the medians and the ratio ours / baresip's.
#
# Usage: bench/start/start_registered.sh [--rounds N] [--app PATH]
# Exits 0 when every start registered within 30 s.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

rounds=5
app=build/release/Application/confclient
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    *) echo "start_registered: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "start_registered: $app is not built (cmake --build --preset release --target confclient)" >&2; exit 1; }
for tool in Xvfb kamailio baresip python3; do
  command -v "$tool" >/dev/null || { echo "start_registered: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done
host=$(hostname -I | tr ' ' '\n' | grep -E '^[0-9]+\.' | grep -v '^127\.' | head -n1)
[ -n "$host" ] || { echo "start_registered: no non-loopback IPv4 address" >&2; exit 1; }

source scripts/headless.sh
headless_start start_registered

# Free UDP ports: the registrar's, ours (and TLS above it), baresip's.
read -r kam_port app_port bs_port < <(python3 - <<'EOF'
import socket
found = []
while len(found) < 3:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    p = s.getsockname()[1]
    s.close()
    if p < 65000 and all(abs(p - q) > 2 for q in found):
        found.append(p)
print(*found)
EOF
)

source bench/support/registrar.sh
registrar_start "$host" "$kam_port" carol=carolpw dave=davepw

# Ours: one profile for every round (a start of a program set up before).
config="$T/home/data/confclient/config"
mkdir -p "$config"
printf '[sip]\nlisten_port = %s\ntls_listen_port = %s\n' "$app_port" "$((app_port + 1))" > "$config/default.ini"
printf '[1]\nenable = 1\nuser_name = carol\nauth_name = carol\npassword = carolpw\nsip_server.1.address = %s\nsip_server.1.port = %s\nsip_server.1.expires = 300\n' \
  "$host" "$kam_port" > "$config/account.ini"

# baresip: the same account kind, no sound, no terminal.
mkdir -p "$T/bs"
cat > "$T/bs/config" <<EOF
poll_method		epoll
sip_listen		$host:$bs_port
audio_player		alsa,null
audio_alert		alsa,null
audio_source		alsa,null
module_path		/usr/lib/baresip/modules
module			g711.so
module			alsa.so
module_tmp		uuid.so
module_tmp		account.so
EOF
echo "<sip:dave@$host:$kam_port>;auth_pass=davepw;regint=300" > "$T/bs/accounts"
: > "$T/bs/contacts"

# registered_after USER LINES T0: waits up to 30 s for USER's stamp past line
# LINES of the registrar's log; prints the stamp less T0 in seconds.
registered_after() {
  local user=$1 lines=$2 t0=$3 end=$((SECONDS + 30)) stamp
  while [ $SECONDS -lt $end ]; do
    stamp=$(tail -n +"$((lines + 1))" "$T/kam.log" | sed -n "s/.*REGISTERED $user \([0-9.]*\).*/\1/p" | head -n1)
    if [ -n "$stamp" ]; then
      python3 -c "print('%.3f' % ($stamp - $t0))"
      return 0
    fi
    sleep 0.01
  done
  return 1
}

# stop PID: SIGTERM, then waits for the end (30 s, then SIGKILL).
stop() {
  kill "$1" 2>/dev/null || true
  local end=$((SECONDS + 30))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

ours=()
theirs=()
printf '%6s %14s %14s\n' round "confclient s" "baresip s"
for ((r = 1; r <= rounds; r++)); do
  lines=$(wc -l < "$T/kam.log")
  t0=$EPOCHREALTIME
  XDG_CONFIG_HOME="$T/home/config" XDG_DATA_HOME="$T/home/data" XDG_CACHE_HOME="$T/home/cache" \
    "$app" > "$T/app.log" 2>&1 < /dev/null &
  app_pid=$!
  a=$(registered_after carol "$lines" "$t0") || { echo "start_registered: confclient did not register" >&2; tail -n 40 "$T/app.log" >&2; exit 1; }
  stop "$app_pid"

  lines=$(wc -l < "$T/kam.log")
  t0=$EPOCHREALTIME
  baresip -f "$T/bs" > "$T/bs.log" 2>&1 < /dev/null &
  bs_pid=$!
  b=$(registered_after dave "$lines" "$t0") || { echo "start_registered: baresip did not register" >&2; cat "$T/bs.log" >&2; exit 1; }
  stop "$bs_pid"
  ours+=("$a")
  theirs+=("$b")
  printf '%6d %14s %14s\n' "$r" "$a" "$b"
done
python3 - "${ours[*]}" "${theirs[*]}" <<'EOF'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
ma, mb = statistics.median(a), statistics.median(b)
print("median: confclient %.3f s, baresip %.3f s, ratio %.1f" % (ma, mb, ma / mb if mb > 0 else float("inf")))
EOF
