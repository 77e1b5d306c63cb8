#!/usr/bin/env bash
# Installs what is missing, builds, renders the synthetic sample scene and measures distances on
# it with clickdepth, as a user would by clicking, and with objectdepth, which finds the objects
# itself (one plate, then two at once), beside the scene's true depths and sizes.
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

# Two objects at once: a red plate at 900 mm and a yellow one at 1500 mm, each found by its own
# colour file; objectdepth's distance and size of each beside the truth.
scene=build/sample-two
rm -rf "$scene"
build/bin/scenegen --out "$scene" --frames 2 --plate 5,200,150,900,200,240 \
  --plate 30,120,120,1500,470,200 >/dev/null
lines=$(cd "$scene/work" && env -u DISPLAY STEREO_CAMERA_0=../rec/left_%04d.png \
  STEREO_CAMERA_1=../rec/right_%04d.png ../../bin/objectdepth --no-window --frames 1 \
  --color ../Data/placa1.xml --color ../Data/placa2.xml | tail -n 2)
echo "objectdepth en $scene, dos objetos:"
echo "$lines" | awk -F, -v truthFile="$scene/truth.csv" '
  BEGIN {
    while ((getline row < truthFile) > 0) {
      split(row, t, ",")
      width[t[1]] = t[5]; height[t[1]] = t[6]; depth[t[1]] = t[7]
    }
  }
  {
    if ($3 != 1) { printf "  %s: sin objeto medido\n", $11; failed = 1; next }
    printf "  %s: Z %7.1f +- %.1f mm (verdad %7.1f, %+.2f %%)  ancho %5.1f mm (verdad %5.1f)  alto %5.1f mm (verdad %5.1f)\n",
      $11, $10, $15, depth[$11], 100 * ($10 - depth[$11]) / depth[$11], $12, width[$11], $13, height[$11]
  }
  END { exit failed }'
