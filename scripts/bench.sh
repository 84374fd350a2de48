#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program in build/release/bench.
# Arguments are passed to each program (for example --benchmark_filter=Pool).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
shopt -s nullglob
progs=(build/release/bench/*)
if [ ${#progs[@]} -eq 0 ]; then
  echo "bench: no benchmark programs built yet"
  exit 0
fi
for b in "${progs[@]}"; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
