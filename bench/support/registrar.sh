# Sourced by the benchmarks that register programs (after scripts/headless.sh,
# under set -e): registrar_start HOST PORT NAME=PASSWORD... starts kamailio in
# $T/kam as a registrar on udp HOST:PORT with digest authentication of those
# users (realm "loopback.test"), adds it to pids, and waits up to 10 s for its
# port; each registration that is not a removal is logged to $T/kam.log as
# "REGISTERED <user> <seconds>". Exits with its log when it does not start.
registrar_start() {
  local host=$1 port=$2 user users=""
  shift 2
  for user in "$@"; do
    users+="    \$sht(users=>${user%%=*}) = \"${user#*=}\";"$'\n'
  done
  mkdir -p "$T/kam/run"
  cat > "$T/kam/kamailio.cfg" <<EOF
#!KAMAILIO
debug=1
log_stderror=yes
children=2
auto_aliases=no
listen=udp:$host:$port
alias="$host:$port"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "sanity.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "htable.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "xlog.so"
modparam("usrloc", "db_mode", 0)
modparam("htable", "htable", "users=>size=4;")
modparam("auth", "nonce_count", 0)
event_route[htable:mod-init] {
$users}
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (!sanity_check()) { exit; }
    if (is_method("REGISTER")) {
        \$var(pw) = \$sht(users=>\$au);
        if (\$var(pw) == \$null || !pv_www_authenticate("loopback.test", "\$var(pw)", "0")) {
            www_challenge("loopback.test", "0");
            exit;
        }
        consume_credentials();
        if (!save("location")) { sl_reply_error(); exit; }
        if (\$hdr(Expires) != "0" && !(\$ct =~ "expires=0")) {
            xlog("L_ALERT", "REGISTERED \$au \$TV(Sn)\n");
        }
        exit;
    }
    sl_send_reply("404", "Not here");
}
EOF
  kamailio -f "$T/kam/kamailio.cfg" -DD -E -P "$T/kam/run/kamailio.pid" -Y "$T/kam/run" -m 32 -M 4 \
    > "$T/kam.log" 2>&1 < /dev/null &
  pids+=($!)
  wait_for 10 python3 -c "
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind(('$host', $port))
except OSError:
    sys.exit(0)
sys.exit(1)" || { echo "registrar: kamailio did not start" >&2; cat "$T/kam.log" >&2; exit 1; }
}
