#!/usr/bin/env bash
# Our aligned-PER decode beside Erlang's (erlc -bper, the generator's own front
# end) on the same PDUs: the fixtures of bench_h323_per (a capability set, a
# SETUP, an OLC). Both pinned to the same CPU; ours is bench_h323_per's
# OursDecode/OursEncode (CPU time per message), Erlang's the best of 7 rounds.
# Prints each decode time, our encode time, and the ratios.
#
# Usage: bench/h323_per/per_vs_erlang.sh [--cpu N]   (needs the release build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cpu=7
[ "${1:-}" = "--cpu" ] && cpu=$2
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
taskset -c "$cpu" "$prog" --benchmark_filter='^Ours(De|En)code/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null > "$T/ours.csv"
taskset -c "$cpu" escript bench/h323_per/erlang_per_decode.escript "$beams" "$fixtures" > "$T/erlang.txt"

echo "aligned-PER, ns per message (ours: median CPU time of 5; Erlang: best of 7), CPU $cpu, load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F, '
  FNR == NR { split($0, w, " "); erl[w[1]] = w[2]; same[w[1]] = w[3]; next }
  $1 ~ /^"Ours(De|En)code\/[0-9]+_median"$/ {
    name = $1; gsub(/"/, "", name); split(name, p, "[/_]"); idx = p[2]
    t = $4; if ($5 ~ /us/) t *= 1000; else if ($5 ~ /ms/) t *= 1000000
    if (name ~ /Decode/) dec[idx] = t; else enc[idx] = t
  }
  END {
    split("tcs setup olc", names, " ")
    printf "%-8s %12s %12s %12s %14s %14s %s\n", "message", "ours decode", "ours encode", "Erlang dec.", "dec. / Erlang", "dec. / encode", "Erlang re-encodes the fixture"
    for (i = 1; i <= 3; ++i) {
      n = names[i]; d = dec[i - 1]; e = enc[i - 1]; x = erl[n]
      printf "%-8s %12.0f %12.0f %12.0f %13.2fx %13.2fx %s\n", n, d, e, x, (x > 0 ? d / x : 0), (e > 0 ? d / e : 0), same[n]
    }
  }' "$T/erlang.txt" "$T/ours.csv"
