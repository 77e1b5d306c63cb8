#!/usr/bin/env bash
# objectdepth tracking a live source of 60 pairs per second on CORES (2 by default: 0,1): two
# GStreamer pipelines pace scenegen's 100-frame moving plate at 60/1 (multifilesrc looping, the
# appsink synchronised to the pipeline's clock as a camera would be) as STEREO_CAMERA_0 and
# STEREO_CAMERA_1, from PNG frames (pngdec, "png"), JPEG frames (quality 90) decoded by GStreamer
# (jpegdec, "jpg"), and the same JPEG frames delivered compressed ("mjpg": caps that give their
# size straight to the appsink, as an MJPG camera's buffers; objectdepth decodes only the rows its
# windows read). Without a decoder the files' buffers carry no timestamps, so the appsink does not
# pace "mjpg" at 60/1: it runs as fast as objectdepth reads (no jpegparse, which would time them,
# in this machine's GStreamer). For each run of LINES lines (1200 by default, 20 s) after the
# first 60: lines per second from the t_ms column (the pairs' grabs), the late gaps (two lines
# more than 1.5 frame times apart, 25 ms), the longest gap, the median latency_ms, and the lines
# in which the object was not found. ROUNDS runs of each (3 by default), with the load average.
#
#   [SOURCES="png jpg mjpg"] benchmarks/turn/objectdepth_live.sh build/bin [ROUNDS] [LINES] [CORES]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
rounds=${2:-3}
lines=${3:-1200}
cores=${4:-0,1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/scenegen" --out "$work/scene" --frames 100 >/dev/null
mkdir -p "$work/scene/jpg"
for image in "$work"/scene/rec/*.png; do
  convert "$image" -quality 90 "$work/scene/jpg/$(basename "$image" .png).jpg"
done

pipeline() { # SIDE SOURCE
  local files="../rec/$1_%04d.png" caps=image/png tail="pngdec ! videoconvert ! video/x-raw,format=BGR"
  if [ "$2" != png ]; then files="../jpg/$1_%04d.jpg" caps=image/jpeg; fi
  if [ "$2" = jpg ]; then tail="jpegdec ! videoconvert ! video/x-raw,format=BGR"; fi
  if [ "$2" = mjpg ]; then
    echo "multifilesrc location=$files loop=true caps=$caps,width=640,height=480,framerate=60/1 !" \
      "appsink"
    return
  fi
  echo "multifilesrc location=$files loop=true caps=$caps,framerate=60/1 ! $tail ! appsink"
}

echo "Fuente en vivo a 60 pares/s, nucleos $cores, $lines lineas por pasada tras las 60 primeras"
echo "fuente  lineas/s  huecos>25ms  hueco_max_ms  latencia_mediana_ms  sin_objeto  carga"
for ext in ${SOURCES:-png jpg mjpg}; do
  for _ in $(seq "$rounds"); do
    (cd "$work/scene/work" &&
      STEREO_CAMERA_0="$(pipeline left "$ext")" STEREO_CAMERA_1="$(pipeline right "$ext")" \
        env -u DISPLAY taskset -c "$cores" "$bin/objectdepth" --no-window \
        --frames $((lines + 60)) >"$work/out.csv")
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    median_latency=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
      NR > 61 { print $col["latency_ms"] }' "$work/out.csv" |
      sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }')
    awk -F, -v ext="$ext" -v load="$load" -v latency="$median_latency" '
      NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
      NR <= 61 { last = $col["t_ms"]; next }
      {
        t = $col["t_ms"]; gap = t - last; last = t
        if (first == "") first = t
        if (gap > 25) late++
        if (gap > longest) longest = gap
        n++
        if ($col["found"] != 1) lost++
      }
      END {
        printf "%-6s  %8.2f  %11d  %12d  %19.1f  %10d  %s\n", ext, (n - 1) * 1000 / (t - first),
          late, longest, latency, lost, load
      }' "$work/out.csv"
  done
done
