#!/usr/bin/env bash
# Renders the program's PNG icons in the hicolor sizes from its SVG icon
# (resources/confclient/confclient.svg) with rsvg-convert. Run it again after
# a change of the SVG and commit the PNGs; the build installs them as they are.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
svg=resources/confclient/confclient.svg
for size in 16 22 24 32 48 64 128 256 512; do
  dir=resources/confclient/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$svg" -o "$dir/confclient.png"
done
