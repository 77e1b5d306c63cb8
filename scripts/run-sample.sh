#!/usr/bin/env bash
# Installs what is missing, builds, renders the synthetic sample scene and measures distances on
# it with clickdepth, as a user would by clicking, beside the scene's true depths.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The sample to try the programs on by hand: the red plate moves between 0.5 and 2 m.
build/bin/scenegen --out build/sample

# The demo holds the plate still, so that the truth holds for whichever frame is measured.
for depth in 700 1600; do
  rm -rf "build/sample-$depth"
  build/bin/scenegen --out "build/sample-$depth" --frames 2 --depth "$depth"
  build/bin/sampledemo "build/sample-$depth"
done
