#!/usr/bin/env bash
# objectdepth's resident memory over many turns: scenegen's 100-frame moving plate replayed in a
# loop (STEREO_CAMERA_LOOP=1), --no-window, on the cores given (taskset -c CORES, all when
# omitted). Prints the lines printed so far and the resident set (VmRSS of /proc) every STEP
# lines up to TURNS (the program runs STEP turns more, so that the last figure is read while it
# still runs), then the growth from the first figure to the last per 1,000 turns. FORMAT jpg
# replays the frames as JPEG (quality 90), which the tracked turns decode over their rows only.
#
#   benchmarks/turn/objectdepth_memory.sh build/bin [TURNS] [STEP] [CORES] [FORMAT]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
turns=${2:-10000}
step=${3:-1000}
cores=${4:-}
format=${5:-png}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=

"$bin/scenegen" --out "$work/scene" --frames 100 >/dev/null
mkdir -p "$work/scene/run"
export STEREO_CAMERA_LOOP=1
if [[ "$format" == jpg ]]; then
  for image in "$work"/scene/rec/*.png; do
    convert "$image" -quality 90 "${image%.png}.jpg"
  done
fi
export STEREO_CAMERA_0="$work/scene/rec/left_%04d.$format"
export STEREO_CAMERA_1="$work/scene/rec/right_%04d.$format"
pin=()
[[ -n "$cores" ]] && pin=(taskset -c "$cores")
(cd "$work/scene/run" &&
  exec env -u DISPLAY "${pin[@]}" "$bin/objectdepth" --no-window --frames $((turns + step)) >"$work/lines.csv") &
pid=$!
echo "turnos  VmRSS (kB)  nucleos: ${cores:-todos}"
next=$step
first=
last=
while kill -0 "$pid" 2>/dev/null; do
  if [[ ! -f "$work/lines.csv" ]]; then
    sleep 0.2
    continue
  fi
  done_lines=$(($(wc -l <"$work/lines.csv") - 1))
  if ((next > turns)); then
    break
  fi
  if ((done_lines >= next)); then
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -z "$rss" ]] && break
    printf '%6d  %9d\n' "$done_lines" "$rss"
    first=${first:-$rss}
    last=$rss
    first_turn=${first_turn:-$done_lines}
    last_turn=$done_lines
    next=$((next + step))
  fi
  sleep 0.2
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
if [[ -n "$first" && "$last_turn" -gt "$first_turn" ]]; then
  awk -v a="$first" -v b="$last" -v t0="$first_turn" -v t1="$last_turn" \
    'BEGIN { printf "crecimiento: %d kB de %d a %d turnos, %.1f kB por 1000 turnos\n", b - a, t0, t1, (b - a) * 1000 / (t1 - t0) }'
fi
