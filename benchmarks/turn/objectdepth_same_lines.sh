#!/usr/bin/env bash
# Whether objectdepth's tracked lines are those of the whole frame (--full-frame) on scenegen's
# 100-frame moving plate, with the scene's own matcher file, from PNG, JPEG (quality 90) and BMP
# frames, on 1 core, 2 cores and all of them (taskset): every column but t_ms and latency_ms, which
# hold times. With a second folder of executables (another build), its tracked lines are compared
# with those of the first as well. Prints one line per comparison: "iguales" or how many lines
# differ, and the first that differs; ends with status 1 when any differs.
#
#   benchmarks/turn/objectdepth_same_lines.sh build/bin [OTHER_BIN]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
other=${2:+$(cd "$2" && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
last_core=$(($(nproc) - 1))

"$bin/scenegen" --out "$work/scene" --frames 100 >/dev/null
mkdir -p "$work/png" "$work/jpg" "$work/bmp" "$work/run"
for image in "$work/scene/rec"/*.png; do
  name=$(basename "$image" .png)
  cp "$image" "$work/png/"
  convert "$image" -quality 90 "$work/jpg/$name.jpg"
  convert "$image" "BMP3:$work/bmp/$name.bmp"
done
cp -r "$work/scene/Data" "$work/Data"

# lines BIN EXT CORES [OPTIONS]: the run's lines without their times, on standard output (the
# recording's end gives the program's own status, which is not a failure here).
lines() {
  local from=$1 ext=$2 cores=$3
  shift 3
  (cd "$work/run" &&
    STEREO_CAMERA_0="$work/$ext/left_%04d.$ext" STEREO_CAMERA_1="$work/$ext/right_%04d.$ext" \
      env -u DISPLAY taskset -c "$cores" "$from/objectdepth" --no-window "$@" || true) |
    awk -F, -v OFS=, '
      NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "t_ms" || $i == "latency_ms") skip[i] = 1 } }
      { out = ""; for (i = 1; i <= NF; i++) if (!skip[i]) out = out (out == "" ? "" : ",") $i; print out }'
}

# compare WHAT A B: one line saying whether files A and B hold the same lines.
differ=0
compare() {
  local what=$1 a=$2 b=$3
  local count
  count=$(diff "$a" "$b" | grep -c '^<' || true)
  if [ "$count" = 0 ] && [ "$(wc -l <"$a")" = "$(wc -l <"$b")" ]; then
    echo "$what: iguales ($(($(wc -l <"$a") - 1)) lineas)"
  else
    differ=1
    echo "$what: $count lineas distintas; la primera: $(diff "$a" "$b" | grep -m1 '^<' || true)"
  fi
}

for ext in png jpg bmp; do
  for cores in 0 0,1 "0-$last_core"; do
    lines "$bin" "$ext" "$cores" >"$work/tracked.csv"
    lines "$bin" "$ext" "$cores" --full-frame >"$work/whole.csv"
    compare "$ext, nucleos $cores, seguida frente a --full-frame" "$work/tracked.csv" "$work/whole.csv"
    if [ -n "$other" ]; then
      lines "$other" "$ext" "$cores" >"$work/other.csv"
      compare "$ext, nucleos $cores, seguida frente a la de $other" "$work/tracked.csv" \
        "$work/other.csv"
    fi
  done
done
exit "$differ"
