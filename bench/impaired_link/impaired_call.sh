#!/usr/bin/env bash
# The program's call with baresip over an impaired link, beside a call of
# baresip with baresip over the same link, for each condition: clean, random
# loss of 2, 5 and 10 %, 40 +- 20 ms of jitter, a 300 kbit/s cap (both ways,
# and only on the way to the far end), a 3 s and a 5 s
# outage (a vde wirefilter between two network namespaces, nftables for the
# outage), a cap that falls from 2 Mbit/s to 400 kbit/s and lifts again, a
# 256 kbit/s uplink beside a 2 Mbit/s downlink, loss in bursts, reordering,
# and the near end on a core shared with stress-ng. Prints one row per condition and direction: the share of 20 ms
# frames at the ear with the far tone, the gaps in it and the longest,
# mouth to ear, whole video frames a second at the receiver and the longest
# freeze, ours beside baresip's (bench/impaired_link/impaired_call.cpp says
# how each is measured).
#
# Usage: bench/impaired_link/impaired_call.sh [--build DIR] [--only CONDITION] [--tone-seconds N]
# Exits 0 when every call of every condition ran.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

build=build/release
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --only|--tone-seconds) args+=("$1" "$2"); shift 2 ;;
    *) echo "impaired_call: unknown argument $1" >&2; exit 2 ;;
  esac
done
tool=$build/bench/tools/impaired_call
[ -x "$tool" ] || { echo "impaired_call: $tool is not built (cmake --build --preset release --target impaired_call, with CONFCLIENT_BENCH=ON)" >&2; exit 1; }
for t in pulseaudio kamailio baresip tshark ffmpeg vde_switch wirefilter nft nsenter unshare stress-ng taskset; do
  command -v "$t" >/dev/null || { echo "impaired_call: $t is not installed (scripts/setup.sh test)" >&2; exit 1; }
done
exec "$tool" "${args[@]}"
