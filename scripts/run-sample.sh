#!/usr/bin/env bash
# Installs what is missing, builds, renders the synthetic sample scene and measures distances on
# it with clickdepth, as a user would by clicking, and with objectdepth, which finds the object
# itself, beside the scene's true depths.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the sample runs is built (scripts/test.sh builds everything).
scripts/setup.sh scenegen sampledemo clickdepth objectdepth

# The sample to try the programs on by hand: the red plate moves between 0.5 and 2 m.
# --force: a sample left by an older build is this script's own folder too.
build/bin/scenegen --out build/sample --force

# The demo holds the plate still, so that the truth holds for whichever frame is measured.
for depth in 700 1600; do
  rm -rf "build/sample-$depth"
  build/bin/scenegen --out "build/sample-$depth" --frames 2 --depth "$depth"
  build/bin/sampledemo "build/sample-$depth"
done

# objectdepth finds the plate itself, without a window: its median Z beside the true depth.
for depth in 700 1600; do
  scene="build/sample-$depth"
  truth=$(awk -F, '$1 == 0 && $2 == "object" { print $5 }' "$scene/truth.csv")
  line=$(cd "$scene/work" && env -u DISPLAY STEREO_CAMERA_0=../rec/left_%04d.png \
    STEREO_CAMERA_1=../rec/right_%04d.png ../../bin/objectdepth --no-window --frames 1 | tail -n 1)
  echo "objectdepth en $scene: $line"
  echo "$line" | awk -F, -v truth="$truth" '{
    if ($3 == 1) {
      printf "  objeto de %d px, %.1f %% con disparidad  Z: %7.1f mm  verdad: %7.1f mm  error: %+.2f %%\n",
        $6, $7, $10, truth, 100 * ($10 - truth) / truth
    } else {
      printf "  sin objeto medido  verdad: %7.1f mm\n", truth
      exit 1
    }
  }'
done
