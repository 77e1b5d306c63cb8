#!/usr/bin/env bash
# objectdepth's time per pair with several objects and with zones, the whole program as a user
# runs it (--no-window, the acquisition thread at work): 1, 2 and 4 coloured objects and 4
# sectors (--sectors 4, no object found), each following its objects (the default) and with
# --full-frame, on all the cores the process may use and under `taskset -c 0,1`, in one sitting.
# Every turn matches once, whatever it serves. The scene is scenegen's wall with four held plates
# of four hues (--plate), replayed in a loop from uncompressed frames (BMP, made with
# ImageMagick's convert) so that decoding costs no more than a camera's raw frames. The ways
# take turns, ROUNDS times (3 by default), each over TURNS turns (200 by default); a pair's time
# is read off the t_ms column of each turn's first line, from the 20th turn to the last. Prints
# each run, then the medians and the ratio of 4 objects to 1.
#
#   benchmarks/turn/objectdepth_zones_lines.sh build/bin [ROUNDS] [TURNS]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-3}
turns=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/scenegen" --out "$work/scene" --frames 10 --plate 5,160,140,900,130,120 \
  --plate 60,160,140,1000,480,120 --plate 120,160,140,1100,150,360 \
  --plate 160,160,140,1200,500,370 >/dev/null
mkdir -p "$work/bmp"
for image in "$work"/scene/rec/*.png; do
  convert "$image" "BMP3:$work/bmp/$(basename "$image" .png).bmp"
done
export STEREO_CAMERA_LOOP=1 STEREO_CAMERA_0="$work/bmp/left_%04d.bmp"
export STEREO_CAMERA_1="$work/bmp/right_%04d.bmp"
colours=()
for k in 1 2 3 4; do colours+=(--color "../Data/placa$k.xml"); done
# The ways: a name and objectdepth's options.
ways=("1 objeto|${colours[*]:0:2}" "2 objetos|${colours[*]:0:4}" "4 objetos|${colours[*]}"
  "4 sectores|--color ../Data/nada.xml --sectors 4")
# A colour nothing in the scene has, for the sectors alone.
cp "$work/scene/Data/placa1.xml" "$work/scene/Data/nada.xml"
sed -i 's|<lH>[0-9]*</lH>|<lH>90</lH>|; s|<hH>[0-9]*</hH>|<hH>91</hH>|' "$work/scene/Data/nada.xml"

# run PREFIX OPTIONS...: ms per pair of one run.
run() {
  local prefix=$1
  shift
  (cd "$work/scene/work" && env -u DISPLAY $prefix "$bin/objectdepth" --no-window \
    --frames "$turns" "$@") |
    awk -F, -v turns="$turns" '
      NR > 1 && $1 != last_frame && $1 ~ /^[0-9]+$/ {
        last_frame = $1
        if ($1 == 20) { first = $2 }
        last = $2
      }
      END { printf "%.1f\n", (last - first) / (turns - 21) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for cores in "todos" "0,1"; do
  prefix=""
  [ "$cores" = "todos" ] || prefix="taskset -c $cores"
  echo "nucleos: $cores ($( [ -z "$prefix" ] && nproc || echo 2 ))"
  for mode in siguiendo imagen_entera; do
    extra=""
    [ "$mode" = "siguiendo" ] || extra="--full-frame"
    for way in "${ways[@]}"; do : >"$work/$(echo "${way%%|*}" | tr ' ' _).txt"; done
    for round in $(seq "$rounds"); do
      for way in "${ways[@]}"; do
        name=${way%%|*}
        # shellcheck disable=SC2086
        ms=$(run "$prefix" ${way#*|} $extra)
        echo "$ms" >>"$work/$(echo "$name" | tr ' ' _).txt"
      done
    done
    line="  $mode:"
    for way in "${ways[@]}"; do
      name=${way%%|*}
      value=$(median <"$work/$(echo "$name" | tr ' ' _).txt")
      line="$line $name $value ms/par;"
      [ "$name" = "1 objeto" ] && one=$value
      [ "$name" = "4 objetos" ] && four=$value
    done
    echo "$line $(awk -v a="$one" -v b="$four" 'BEGIN { printf "4 objetos / 1: %.2f", b / a }')"
  done
done
echo "carga: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) nucleos"
