#!/usr/bin/env bash
# objectdepth's CPU time and wall time per tracked line, the whole program as a user runs it
# (--no-window, the pair feed's thread and the bands' workers at work), on 1 core, 2 cores and
# all of them (taskset), from PNG, JPEG (quality 90, about a camera's MJPEG) and uncompressed
# (BMP) frames of scenegen's 100-frame moving plate replayed in a loop. A line's figures are the
# difference between a run of LONG lines and one of SHORT lines, divided by LONG - SHORT, so that
# the start-up (files read, first search) is left out; the median of ROUNDS such pairs of runs.
# Ends with each source's all-cores / 1-core CPU ratio.
#
#   benchmarks/turn/objectdepth_cpu.sh build/bin [ROUNDS] [SHORT] [LONG]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-3}
short=${3:-100}
long=${4:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/scenegen" --out "$work/scene" --frames 100 >/dev/null
mkdir -p "$work/scene/run" "$work/png" "$work/jpg" "$work/bmp"
for image in "$work"/scene/rec/*.png; do
  name=$(basename "$image" .png)
  cp "$image" "$work/png/"
  convert "$image" -quality 90 "$work/jpg/$name.jpg"
  convert "$image" "BMP3:$work/bmp/$name.bmp"
done
export STEREO_CAMERA_LOOP=1
last_core=$(($(nproc) - 1))

# seconds CORES EXT LINES: "cpu wall" seconds of one run.
seconds() {
  (cd "$work/scene/run" &&
    STEREO_CAMERA_0="$work/$2/left_%04d.$2" STEREO_CAMERA_1="$work/$2/right_%04d.$2" \
      env -u DISPLAY /usr/bin/time -f '%U %S %e' -o "$work/time.txt" \
      taskset -c "$1" "$bin/objectdepth" --no-window --frames "$3" >/dev/null)
  awk '{ print $1 + $2, $3 }' "$work/time.txt"
}

median() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

echo "Carga al empezar: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) nucleos"
echo "fuente  nucleos  CPU ms/linea  ms/linea"
for ext in png jpg bmp; do
  one=
  for cores in 0 0,1 "0-$last_core"; do
    : >"$work/figures.txt"
    for round in $(seq "$rounds"); do
      read -r cpu_a wall_a < <(seconds "$cores" "$ext" "$short")
      read -r cpu_b wall_b < <(seconds "$cores" "$ext" "$long")
      awk -v a="$cpu_a" -v b="$cpu_b" -v c="$wall_a" -v d="$wall_b" -v n=$((long - short)) \
        'BEGIN { printf "%.2f %.2f\n", (b - a) * 1000 / n, (d - c) * 1000 / n }' >>"$work/figures.txt"
    done
    figure=$(median <"$work/figures.txt")
    printf '%-6s  %-7s  %s\n' "$ext" "$cores" "$figure"
    one=${one:-${figure%% *}}
    all=${figure%% *}
  done
  awk -v a="$all" -v o="$one" -v e="$ext" 'BEGIN { printf "%s: CPU por linea en todos los nucleos / en 1: %.2f\n", e, a / o }'
done
echo "Carga al terminar: $(cut -d' ' -f1-3 /proc/loadavg)"
