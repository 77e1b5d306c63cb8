#!/usr/bin/env bash
# objectdepth's time per turn and per printed line for each of its finders, the whole program as a
# user runs it (--no-window, the acquisition thread at work), in one sitting: on all cores and
# under `taskset -c 0,1`. Each finder has its scene from scenegen, replayed in a loop from its PNG
# recording: colour (a plate at 1.2 m), markers (three 100 mm 4x4 markers), markers at the left
# edge that the right image shows only in part (measured from the dense disparity), a box (--track
# round a plate), the same box beside the plate's colour (both from the turn's one matching),
# people on a poster of a frame of OpenCV's vtest.avi (--people) and a face on a plate (OpenCV's
# messi5.jpg, --faces); people and faces with the detector every turn (--detect-every 1: the
# detector's own time) and every 10 turns (the default). A turn's time is
# read off the t_ms column (the moment its pair was grabbed), from the 20th turn to the last.
# Prints each run, the medians over ROUNDS runs (3 by default) of TURNS turns (200 by default).
#
#   benchmarks/turn/finder_lines.sh build/bin [ROUNDS] [TURNS]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-3}
turns=${3:-200}
data=/usr/share/doc/opencv-doc/examples/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The posters' pictures: five people of vtest.avi's frame 100 and a face of messi5.jpg.
people="$data/vtest.avi#100@300:110:240:200"
face="$data/messi5.jpg@200:20:180:180"

scene() {
  local name=$1
  shift
  "$bin/scenegen" --out "$work/$name" --frames 10 "$@" >/dev/null
}
scene color --plate 100,200,150,1200,320,240
scene markers --marker 4X4_50,1,100,800,0,200,150 --marker 4X4_50,2,100,1200,20,450,200 \
  --marker 4X4_50,3,100,1600,-15,320,360
scene edge --marker 4X4_50,6,100,600,0,60,120 --marker 4X4_50,7,150,1000,0,50,360
scene box --plate 100,200,150,1200,320,240
scene people --poster "700,1000,320,240,$people"
scene faces --poster "300,800,320,240,$face"
export STEREO_CAMERA_LOOP=1

# run PIN SCENE [OPTIONS]: prints "ms per turn, lines per turn" of one run.
run() {
  local pin=$1 name=$2
  shift 2
  local out="$work/$name/lines.csv"
  (cd "$work/$name/work" &&
    STEREO_CAMERA_0=../rec/left_%04d.png STEREO_CAMERA_1=../rec/right_%04d.png \
      env -u DISPLAY $pin "$bin/objectdepth" --no-window --frames "$turns" "$@" >"$out")
  awk -F, -v turns="$turns" '
    NR > 1 && $1 != frame { frame = $1; if (frame == 20) first = $2; last = $2 }
    NR > 1 { lines++ }
    END { printf "%.1f %.2f\n", (last - first) / (turns - 21), lines / turns }' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

finders=(
  "color|color|--color ../Data/placa1.xml"
  "marcadores|markers|--markers 4X4_50 --marker-size 100"
  "marcadores borde|edge|--markers 4X4_50"
  "recuadro|box|--track 265,208,95,72"
  "recuadro + color|box|--track 265,208,95,72 --color ../Data/placa1.xml"
  "personas K=1|people|--people --detect-every 1"
  "personas K=10|people|--people --detect-every 10"
  "caras K=1|faces|--faces --detect-every 1"
  "caras K=10|faces|--faces --detect-every 10"
)
echo "objectdepth --no-window, $turns turnos por ejecucion, $rounds rondas"
for pinning in "todos los nucleos|" "taskset -c 0,1|taskset -c 0,1"; do
  label=${pinning%%|*}
  pin=${pinning#*|}
  echo "== $label"
  for finder in "${finders[@]}"; do
    IFS='|' read -r name folder options <<<"$finder"
    : >"$work/times.txt"
    for round in $(seq "$rounds"); do
      # shellcheck disable=SC2086
      run "$pin" "$folder" $options >>"$work/times.txt"
    done
    ms=$(cut -d' ' -f1 "$work/times.txt" | median)
    per=$(cut -d' ' -f2 "$work/times.txt" | median)
    awk -v n="$name" -v ms="$ms" -v per="$per" -v runs="$(tr '\n' ' ' <"$work/times.txt")" \
      'BEGIN { printf "%-16s %6.1f ms/turno  %4.2f lineas/turno  %6.1f ms/linea   (%s)\n", n, ms, per, ms / per, runs }'
  done
done
echo "carga: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) nucleos"
