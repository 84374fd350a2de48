#!/usr/bin/env bash
# The program's call with baresip over an impaired link, beside a call of
# baresip with baresip over the same link, for each condition: clean, random
# loss of 2, 5 and 10 %, loss in bursts, 40 +- 20 ms of jitter, reordering,
# a 150 ms path with 1 % loss, a 300 kbit/s cap (both ways, and only on the
# way to the far end), a 256 kbit/s uplink beside a 2 Mbit/s downlink, a cap
# that falls from 2 Mbit/s to 400 kbit/s and lifts again, outages of 3 and
# 5 s, and the CPU shared with stress-ng (a vde wirefilter between two network
# namespaces, nftables for the outages). Prints markdown tables, each figure
# ours beside baresip's: per direction the share of 20 ms frames at the ear
# with the far tone, its gaps, mouth to ear, whole video frames a second and
# the longest freeze; of the near end's sending its rate, audio loss, NACKs,
# PLI answer times and the tone in what it sent; for the changing links the
# seconds to recover (bench/impaired_link/impaired_call.cpp says how each is
# measured).
#
# Usage: bench/impaired_link/impaired_call.sh [--build DIR] [--list] [--only NAME[,NAME...]]
#          [--tone-seconds N] [--repeat N]
# Run it under taskset on two cores (taskset -c 12-13 ...): the calls, their
# far ends and the shared-CPU condition's load all stay on them.
# Exits 0 when every call of every condition ran.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

build=build/release
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --only|--tone-seconds|--repeat) args+=("$1" "$2"); shift 2 ;;
    --list) args+=("$1"); shift ;;
    *) echo "impaired_call: unknown argument $1" >&2; exit 2 ;;
  esac
done
tool=$build/bench/tools/impaired_call
[ -x "$tool" ] || { echo "impaired_call: $tool is not built (cmake --build --preset release --target impaired_call, with CONFCLIENT_BENCH=ON)" >&2; exit 1; }
for t in pulseaudio kamailio baresip tshark dumpcap ffmpeg vde_switch wirefilter nft nsenter unshare stress-ng; do
  command -v "$t" >/dev/null || { echo "impaired_call: $t is not installed (scripts/setup.sh test)" >&2; exit 1; }
done
exec "$tool" "${args[@]+"${args[@]}"}"
