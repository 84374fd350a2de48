#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program in build/release/bench.
# Arguments are passed to each program (for example --benchmark_filter=Pool).
# Exits 0 when every benchmark program and script ran and succeeded.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh test
cmake --preset release -DCONFCLIENT_BENCH=ON >/dev/null
cmake --build --preset release -j "$(nproc)"

# Only the programs themselves: the folder also holds CMake's own folders.
progs=()
for b in build/release/bench/*; do
  if [ -f "$b" ] && [ -x "$b" ]; then
    progs+=("$b")
  fi
done
if [ ${#progs[@]} -eq 0 ]; then
  echo "bench: no benchmark programs built yet"
  exit 0
fi
for b in "${progs[@]}"; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
echo "bench: ${#progs[@]} benchmark programs ran"

# The scripts beside them measure whole programs (the client at rest beside
# baresip) or compare with a codec of another runtime (Erlang's PER): each
# takes no arguments of the programs above.
scripts=(bench/*/*.sh)
for s in "${scripts[@]}"; do
  [ -x "$s" ] || continue
  echo "== $s"
  "$s"
done
echo "bench: ${#scripts[@]} benchmark scripts ran"
