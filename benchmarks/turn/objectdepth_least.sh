#!/usr/bin/env bash
# objectdepth's CPU per tracked line against the least a tracked line needs, in one run: for a
# still plate of scenegen at 640x480 (at 830 mm, about a tenth of the image) and the same scene
# made 1280x720 per eye (least_work_benchmark --scale; the plate at 1750 mm, about 3 % of the
# image), each from PNG, JPEG (quality 90, about a camera's MJPEG) and uncompressed (BMP) frames:
#   - the least: each piece of a tracked turn timed alone on one core (least_work_benchmark: the
#     pair read and decoded, a JPEG over the rows the windows read only; the windows rectified;
#     the mask; the matching of the window; the measurement), and their sum;
#   - measured: the whole program as a user runs it (--no-window, its pair feed and bands at
#     work) on 1 core, 2 cores and all of them (taskset), replaying the 10 frames in a loop: the
#     CPU of a run of LONG lines minus that of one of SHORT lines, divided by LONG - SHORT, so
#     that the start-up is left out; the median of ROUNDS such pairs of runs, with its wall time
#     per line and lines per second;
#   - measured / least for each;
#   - on 2 cores at 640x480, the whole frame in MODE_HH (--full-frame) from JPEG against the
#     tracked line.
# The load average is printed with every figure: the machine may be shared.
#
#   benchmarks/turn/objectdepth_least.sh build/bin [ROUNDS] [SHORT] [LONG]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-3}
short=${3:-60}
long=${4:-360}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export STEREO_CAMERA_LOOP=1
last_core=$(($(nproc) - 1))

"$bin/scenegen" --out "$work/640x480" --frames 10 --depth 830 >/dev/null
"$bin/scenegen" --out "$work/far" --frames 10 --depth 1750 >/dev/null
"$bin/least_work_benchmark" --scale "$work/far" "$work/1280x720"
for size in 640x480 1280x720; do
  mkdir -p "$work/$size/png" "$work/$size/jpg" "$work/$size/bmp" "$work/$size/run"
  for image in "$work/$size"/rec/*.png; do
    name=$(basename "$image" .png)
    cp "$image" "$work/$size/png/"
    convert "$image" -quality 90 "$work/$size/jpg/$name.jpg"
    convert "$image" "BMP3:$work/$size/bmp/$name.bmp"
  done
  # The whole frame's runs read their matcher in MODE_HH from a folder of their own.
  mkdir -p "$work/$size-hh/run"
  cp -r "$work/$size/Data" "$work/$size-hh/Data"
  params="$work/$size-hh/Data/ParametrosStereo.xml"
  if grep -q '<mode>' "$params"; then
    sed -i 's|<mode>.*</mode>|<mode>HH</mode>|' "$params"
  else
    sed -i 's|</opencv_storage>|<mode>HH</mode>\n</opencv_storage>|' "$params"
  fi
done

load() { cut -d' ' -f1-3 /proc/loadavg; }

# seconds ROOT SIZE EXT CORES LINES [OPTIONS]: "cpu wall" seconds of one run from ROOT/run.
seconds() {
  local root=$1 size=$2 ext=$3 cores=$4 lines=$5
  shift 5
  (cd "$root/run" &&
    STEREO_CAMERA_0="$work/$size/$ext/left_%04d.$ext" \
      STEREO_CAMERA_1="$work/$size/$ext/right_%04d.$ext" \
      env -u DISPLAY /usr/bin/time -f '%U %S %e' -o "$work/time.txt" \
      taskset -c "$cores" "$bin/objectdepth" --no-window --frames "$lines" "$@" >/dev/null)
  awk '{ print $1 + $2, $3 }' "$work/time.txt"
}

median() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

# per_line ROOT SIZE EXT CORES [OPTIONS]: "cpu_ms wall_ms" per line, the median of the rounds
# (by CPU).
per_line() {
  local root=$1 size=$2 ext=$3 cores=$4
  shift 4
  : >"$work/figures.txt"
  for _ in $(seq "$rounds"); do
    read -r cpu_a wall_a < <(seconds "$root" "$size" "$ext" "$cores" "$short" "$@")
    read -r cpu_b wall_b < <(seconds "$root" "$size" "$ext" "$cores" "$long" "$@")
    awk -v a="$cpu_a" -v b="$cpu_b" -v c="$wall_a" -v d="$wall_b" -v n=$((long - short)) \
      'BEGIN { printf "%.2f %.2f\n", (b - a) * 1000 / n, (d - c) * 1000 / n }' >>"$work/figures.txt"
  done
  median <"$work/figures.txt"
}

echo "Carga al empezar: $(load), $(nproc) nucleos; $rounds rondas de $short y $long lineas"
for size in 640x480 1280x720; do
  for ext in png jpg bmp; do
    echo "== $size, $ext"
    "$bin/least_work_benchmark" "$work/$size/Data" "$work/$size/$ext/left_0000.$ext" \
      "$work/$size/$ext/right_0000.$ext" | tee "$work/least.txt"
    least=$(awk '/^minimo/ { print $2 }' "$work/least.txt")
    echo "nucleos  CPU ms/linea  minimo ms  medido/minimo  ms/linea  lineas/s  carga"
    for cores in 0 0,1 "0-$last_core"; do
      read -r cpu wall < <(per_line "$work/$size" "$size" "$ext" "$cores")
      awk -v c="$cpu" -v w="$wall" -v l="$least" -v k="$cores" -v g="$(load)" \
        'BEGIN { printf "%-7s  %12.2f  %9.2f  %13.2f  %8.2f  %8.1f  %s\n", k, c, l, c / l, w, 1000 / w, g }'
      [ "$cores" = 0,1 ] && [ "$ext" = jpg ] && tracked_wall=$wall
    done
    if [ "$ext" = jpg ] && [ "$size" = 640x480 ]; then
      read -r _ whole_wall < <(per_line "$work/$size-hh" "$size" jpg 0,1 --full-frame)
      awk -v t="$tracked_wall" -v h="$whole_wall" -v g="$(load)" \
        'BEGIN { printf "2 nucleos, jpg: imagen entera HH %.2f ms/linea, seguida %.2f ms/linea: 1/%.1f (carga %s)\n", h, t, h / t, g }'
    fi
  done
done
echo "Carga al terminar: $(load)"
