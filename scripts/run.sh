#!/usr/bin/env bash
# Set-up, the release build (without tests), then the main job. The
# application is started when it has been built; until then the main job is
# the benchmark suite, which exercises the libraries that exist so far.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
app=build/release/Application/confclient
if [ -f "$app" ] && [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "run: the confclient application is not built yet; running the benchmarks instead"
exec bash scripts/bench.sh "$@"
