#!/usr/bin/env bash
# objectdepth's time per printed line, the whole program as a user runs it (--no-window, the
# acquisition thread at work), following the object in its default mode against the whole frame
# in HH (--full-frame). The scene is scenegen's plate held at 830 mm (about a tenth of the image),
# replayed in a loop from three sources: the PNG images scenegen and stereorecord write, whose
# decoding alone takes about 13 ms per pair here; the same frames as JPEG (quality 90), which
# cost about what a camera's MJPEG frames cost to decode; and uncompressed (BMP), which cost no
# more to read than a camera's raw frames (YUYV). The last two are made with ImageMagick's
# convert. For each source the two ways take turns, ROUNDS times (5 by default), each over LINES
# lines (400 by default), so that both meet the same load; a line's time is read off the t_ms
# column (the moment its pair was grabbed), from the 20th line to the last, leaving out the
# start-up. Prints each run, then the medians, their ratio and the CPU time per line.
#
#   benchmarks/turn/objectdepth_lines.sh build/bin [ROUNDS] [LINES]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-5}
lines=${3:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/scenegen" --out "$work/scene" --frames 10 --depth 830 >/dev/null
# Two copies of the scene's files: without a matcher mode (objectdepth's default) and in HH.
for way in tracked whole; do
  mkdir -p "$work/$way/run"
  cp -r "$work/scene/Data" "$work/$way/Data"
done
sed -i '/<mode>/d' "$work/tracked/Data/ParametrosStereo.xml"
# The file's mode replaced (a second key would not count: the reader takes the first).
if grep -q '<mode>' "$work/whole/Data/ParametrosStereo.xml"; then
  sed -i 's|<mode>.*</mode>|<mode>HH</mode>|' "$work/whole/Data/ParametrosStereo.xml"
else
  sed -i 's|</opencv_storage>|<mode>HH</mode>\n</opencv_storage>|' \
    "$work/whole/Data/ParametrosStereo.xml"
fi
mkdir -p "$work/bmp" "$work/jpg"
for image in "$work"/scene/rec/*.png; do
  convert "$image" "BMP3:$work/bmp/$(basename "$image" .png).bmp"
  convert "$image" -quality 90 "$work/jpg/$(basename "$image" .png).jpg"
done
export STEREO_CAMERA_LOOP=1

# run WAY [OPTIONS]: prints "ms per line, CPU ms per line" of one run.
run() {
  local way=$1
  shift
  local out="$work/$way/lines.csv" times="$work/$way/time.txt"
  (cd "$work/$way/run" &&
    env -u DISPLAY /usr/bin/time -f '%U %S' -o "$times" "$bin/objectdepth" --no-window \
      --frames "$lines" "$@" >"$out")
  awk -F, -v lines="$lines" -v cpu="$(awk '{print $1 + $2}' "$times")" '
    NR == 21 { first = $2 }
    NR > 1 { last = $2; found += $3 }
    END {
      if (found != lines) { print "objeto no encontrado en " lines - found " lineas"; exit 1 }
      printf "%.2f %.2f\n", (last - first) / (lines - 20), cpu * 1000 / lines
    }' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# source NAME FOLDER EXTENSION: the rounds and medians of one source.
source_rounds() {
  export STEREO_CAMERA_0="$2/left_%04d.$3"
  export STEREO_CAMERA_1="$2/right_%04d.$3"
  echo "$1"
  echo "ronda  siguiendo (ms/linea, CPU ms/linea)  imagen entera HH (ms/linea, CPU ms/linea)"
  : >"$work/tracked.txt"
  : >"$work/whole.txt"
  for round in $(seq "$rounds"); do
    tracked=$(run tracked)
    whole=$(run whole --full-frame)
    echo "$tracked" >>"$work/tracked.txt"
    echo "$whole" >>"$work/whole.txt"
    echo "$round      $tracked                          $whole"
  done
  tracked_ms=$(cut -d' ' -f1 "$work/tracked.txt" | median)
  tracked_cpu=$(cut -d' ' -f2 "$work/tracked.txt" | median)
  whole_ms=$(cut -d' ' -f1 "$work/whole.txt" | median)
  whole_cpu=$(cut -d' ' -f2 "$work/whole.txt" | median)
  echo "medianas: siguiendo al objeto $tracked_ms ms/linea (CPU $tracked_cpu), imagen entera" \
    "$whole_ms ms/linea (CPU $whole_cpu)"
  awk -v t="$tracked_ms" -v w="$whole_ms" \
    'BEGIN { printf "siguiendo / imagen entera: 1/%.2f\n", w / t }'
}

echo "objectdepth --no-window, $lines lineas por ejecucion, $rounds rondas alternadas por fuente"
source_rounds "Grabacion PNG (como la escriben scenegen y stereorecord):" "$work/scene/rec" png
source_rounds "Los mismos pares en JPEG (calidad 90; decodificarlos cuesta lo que MJPEG):" \
  "$work/jpg" jpg
source_rounds "Los mismos pares sin comprimir (BMP; leerlos cuesta lo que los de una camara):" \
  "$work/bmp" bmp
echo "carga: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) nucleos"
