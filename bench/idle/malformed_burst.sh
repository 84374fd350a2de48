#!/usr/bin/env bash
# Resident memory of the program around a burst of malformed INVITEs.
#
# Starts the release confclient on a private Xvfb screen with a fresh profile
# whose SIP account is enabled (its registrar does not answer), inside a
# private network namespace where the program listens at 10.77.0.1:5060.
# Once it has settled, sends COUNT malformed INVITEs (six kinds in turn: a
# broken offer, no Call-ID, a CSeq of another method, a broken Via, a
# Content-Length past the end, an empty offer) over UDP and then over TCP
# (100 to a connection), and prints the resident memory before, right after
# each burst and once its transactions have ended, with the threads and
# descriptors. The goal: back within 2 MB of the level before.
#
# Usage: bench/idle/malformed_burst.sh [--count N] [--rounds N] [--quiet S] [--app PATH]
# Exits 0 when the program ran through every burst.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

count=3000
rounds=1
quiet=45
app=build/release/Application/confclient
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --quiet) quiet=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    *) echo "malformed_burst: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "malformed_burst: $app is not built (cmake --build --preset release --target confclient)" >&2; exit 1; }
for tool in Xvfb xdotool python3 unshare ip; do
  command -v "$tool" >/dev/null || { echo "malformed_burst: $tool is not installed (scripts/setup.sh)" >&2; exit 1; }
done

# A network of its own: the burst reaches nothing else, nothing else reaches
# the program.
if [ -z "${MALFORMED_BURST_NS:-}" ]; then
  exec unshare -n env MALFORMED_BURST_NS=1 bash "${BASH_SOURCE[0]}" "${args[@]}"
fi
ip link set lo up
ip link add eth0 type veth peer name eth1
ip link set eth1 up
ip addr add 10.77.0.1/24 dev eth0
ip link set eth0 up
ip route add default dev eth0

source scripts/headless.sh
headless_start malformed_burst

mkdir -p "$T/home/data/confclient/config"
printf '[1]\nenable = 1\nuser_name = 1001\nauth_name = 1001\nsip_server.1.address = 10.77.0.1\nsip_server.1.port = 5070\n' \
  > "$T/home/data/confclient/config/account.ini"
XDG_CONFIG_HOME="$T/home/config" XDG_DATA_HOME="$T/home/data" XDG_CACHE_HOME="$T/home/cache" \
  "$app" > "$T/app.log" 2>&1 < /dev/null &
app_pid=$!
pids+=($app_pid)
headless_wait_window malformed_burst
wait_for 30 sh -c "ss -lun | grep -q '10.77.0.1:5060 '" || { echo "malformed_burst: nothing listens at 10.77.0.1:5060" >&2; exit 1; }
sleep 10

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$app_pid/status"; }
state() { echo "rss $(rss) kB (of its own $(awk '/^RssAnon/ { print $2 }' "/proc/$app_pid/status") kB), threads $(ls "/proc/$app_pid/task" | wc -l), descriptors $(ls "/proc/$app_pid/fd" | wc -l)"; }

cat > "$T/burst.py" <<'EOF'
import socket, sys, time
n, proto = int(sys.argv[1]), sys.argv[2]
host, port = "10.77.0.1", 5060
def msg(kind, i):
    via = f"Via: SIP/2.0/{proto.upper()} {host}:6000;branch=z9hG4bK-b{i}\r\n"
    base = (f"INVITE sip:1001@{host} SIP/2.0\r\n{via}Max-Forwards: 70\r\nTo: <sip:1001@{host}>\r\n"
            f"From: \"x\" <sip:scan@{host}>;tag=t{i}\r\nCall-ID: c{i}@x\r\nCSeq: 1 INVITE\r\n"
            f"Contact: <sip:scan@{host}:6000>\r\n")
    if kind == 0:
        body = "v=0\r\no=- x y IN IP4\r\ns\r\nc=IN IP9 ???\r\nm=audio notaport RTP/AVP 0 8 x\r\na=rtpmap:\r\n"
        return base + f"Content-Type: application/sdp\r\nContent-Length: {len(body)}\r\n\r\n" + body
    if kind == 1:
        return base.replace(f"Call-ID: c{i}@x\r\n", "") + "Content-Length: 0\r\n\r\n"
    if kind == 2:
        return base.replace("CSeq: 1 INVITE", "CSeq: 1 BYE") + "Content-Length: 0\r\n\r\n"
    if kind == 3:
        return base.replace(via, "Via: SIP/2.0/UDP ;;;branch\r\n") + "Content-Length: 0\r\n\r\n"
    if kind == 4:
        return base + "Content-Type: application/sdp\r\nContent-Length: 9999\r\n\r\nv=0\r\n"
    return base + "Content-Type: application/sdp\r\nContent-Length: 0\r\n\r\n"
if proto == "udp":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, 6000))
    s.setblocking(False)
    for i in range(n):
        s.sendto(msg(i % 6, i).encode(), (host, port))
        if i % 50 == 49:
            time.sleep(0.02)
        try:
            while True:
                s.recv(65536)
        except BlockingIOError:
            pass
else:
    # The Content-Length past the end swallows what follows it on its
    # connection: it goes last on each.
    socks = []
    for i in range(n):
        if i % 100 == 0:
            t = socket.create_connection((host, port))
            t.setblocking(False)
            socks.append(t)
        kind = 4 if i % 100 == 99 else [0, 1, 2, 3, 5][i % 5]
        socks[-1].sendall(msg(kind, i).encode())
        if i % 50 == 49:
            time.sleep(0.02)
        for t in socks:
            try:
                while t.recv(65536):
                    pass
            except (BlockingIOError, ConnectionResetError):
                pass
    time.sleep(1)
    for t in socks:
        t.close()
EOF

base=$(rss)
echo "before: $(state)"
for round in $(seq 1 "$rounds"); do
  for proto in udp tcp; do
    python3 "$T/burst.py" "$count" "$proto"
    kill -0 "$app_pid" 2>/dev/null || { echo "malformed_burst: the program ended" >&2; tail -n 40 "$T/app.log" >&2; exit 1; }
    echo "round $round, $count over $proto, right after: $(state)"
    sleep "$quiet"
    echo "round $round, $count over $proto, once quiet: $(state) ($(( $(rss) - base )) kB over the level before)"
  done
done
