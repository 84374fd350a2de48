#!/usr/bin/env bash
# Our aligned-PER decode beside Erlang's (erlc -bper, the generator's own front
# end) on the same PDUs: the fixtures of bench_h323_per (a capability set, a
# SETUP, an OLC). Both sides are timed alike: wall time per decode, the best of
# rounds of about 50 ms (ours: bench_h323_per's OursDecode repetitions; Erlang:
# the escript's rounds, its loop compiled), both pinned to the same CPU, in
# several pairs run one after the other so that both see the same machine (on a
# shared machine the speed of a CPU drifts by up to 2x over seconds). Prints per
# message our best decode and encode, Erlang's best decode, the ratio of the two
# bests, and the range of the ratio over the pairs.
#
# Usage: bench/h323_per/per_vs_erlang.sh [--cpu N] [--pairs P]
#   (needs the release build; CPU: the last one this process may run on)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cpus=$(taskset -pc $$ | sed 's/.*: //')
cpu=${cpus##*[,-]}
pairs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    *) echo "usage: $0 [--cpu N] [--pairs P]" >&2; exit 2 ;;
  esac
done
prog=build/release/bench/bench_h323_per
[ -x "$prog" ] || { echo "per_vs_erlang: $prog is not built" >&2; exit 1; }
command -v erlc >/dev/null || { echo "per_vs_erlang: erlc is not installed (scripts/setup.sh)" >&2; exit 1; }
fixtures=bench/h323_per/fixtures

# Erlang's codec of the three modules, compiled once (a couple of minutes).
beams=build/release/bench/erlang-per
mods="H235-SECURITY-MESSAGES MULTIMEDIA-SYSTEM-CONTROL H323-MESSAGES"
mkdir -p "$beams"
for m in $mods; do
  if [ ! -f "$beams/$m.beam" ] || [ "platform/h323/asn1/$m.asn" -nt "$beams/$m.beam" ]; then
    cp "platform/h323/asn1/$m.asn" "$beams/"
    (cd "$beams" && erlc -bper "$m.asn")   # in this order: each reads the .asn1db of those it imports
  fi
done

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
for p in $(seq 1 "$pairs"); do
  # Lines "pair side message ns".
  taskset -c "$cpu" "$prog" --benchmark_filter='^Ours(De|En)code/' --benchmark_repetitions=5 \
    --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null |
    awk -F, -v p="$p" '$1 ~ /^"Ours(De|En)code\/[0-9]+"$/ {
      name = $1; gsub(/"/, "", name); split(name, w, "/"); side = (w[1] == "OursDecode") ? "dec" : "enc"
      t = $3; if ($5 ~ /us/) t *= 1000; else if ($5 ~ /ms/) t *= 1000000
      split("tcs setup olc", names, " "); print p, side, names[w[2] + 1], t
    }' >> "$T/times"
  taskset -c "$cpu" escript bench/h323_per/erlang_per_decode.escript "$beams" "$fixtures" 5 |
    awk -v p="$p" '{ print p, "erl", $1, $2; print $1, $3 > "/dev/stderr" }' >> "$T/times" 2>> "$T/same"
done

echo "aligned-PER, ns per message (best wall time of ${pairs}x5 rounds a side), CPU $cpu, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  FNR == NR { same[$1] = $2; next }
  {
    k = $2 " " $3; if (!(k in best) || $4 < best[k]) best[k] = $4
    kp = $1 " " k; if (!(kp in pb) || $4 < pb[kp]) pb[kp] = $4
    if ($1 > np) np = $1
  }
  END {
    split("tcs setup olc", names, " ")
    printf "%-8s %12s %12s %12s %14s %18s %s\n", "message", "ours decode", "ours encode", "Erlang dec.", "dec. / Erlang", "pairs: lo .. hi", "Erlang re-encodes the fixture"
    for (i = 1; i <= 3; ++i) {
      n = names[i]; lo = 1e9; hi = 0
      for (p = 1; p <= np; ++p) {
        r = pb[p " dec " n] / pb[p " erl " n]; if (r < lo) lo = r; if (r > hi) hi = r
      }
      printf "%-8s %12.0f %12.0f %12.0f %13.2fx %10.2f .. %.2f %s\n", n, best["dec " n], best["enc " n], best["erl " n],
        best["dec " n] / best["erl " n], lo, hi, same[n]
    }
  }' "$T/same" "$T/times"
