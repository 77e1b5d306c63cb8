#!/usr/bin/env bash
# How fast stereorecord writes 640x480 pairs. Records PAIRS pairs (150 by default) from a looping
# replay of a rendered scene: read like a camera delivering 15 pairs/s (--rate 15), which must
# drop nothing, then as fast as the writers take them (a replay without --rate waits for them),
# with four writers (the default), two and one, and last with the window under a virtual display (when Xvfb
# and xdotool are there). Prints stereorecord's own summary (pairs written and dropped, seconds,
# pairs/s, largest queue) and the CPU time of each run. A replay costs what a camera does not:
# decoding two PNG files per pair, on the same two cores as the writers; so last the writing side
# alone (record_writer_benchmark) is fed the same pairs from memory at 15 pairs/s, as cameras
# would feed it, and then as fast as it takes them.
#
#   benchmarks/record_rate.sh build/bin [PAIRS]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
pairs=${2:-150}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/scenegen" --out "$work/scene" --frames 30 >/dev/null
export STEREO_CAMERA_0="$work/scene/rec/left_%04d.png"
export STEREO_CAMERA_1="$work/scene/rec/right_%04d.png"
export STEREO_CAMERA_LOOP=1
TIMEFORMAT="   CPU %U s usuario + %S s sistema, %R s de reloj"

headless() {
  local name=$1
  shift
  rm -rf "$work/rec"
  echo "== $name"
  time env -u DISPLAY "$bin/stereorecord" "$work/rec" --no-window --frames "$pairs" "$@" |
    grep '^stereorecord:'
}

windowed() {
  rm -rf "$work/rec"
  echo "== con ventana (Xvfb), como una camara a 15 pares/s, 4 escritores"
  export bin pairs work
  time xvfb-run -a -s "-screen 0 1600x1200x24" bash -c '
    XDG_RUNTIME_DIR="$work" "$bin/stereorecord" "$work/rec" --frames "$pairs" --rate 15 \
      >"$work/window.log" 2>/dev/null &
    recorder=$!
    window=
    for _ in $(seq 300); do
      window=$(xdotool search --name "^Grabacion\$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
      sleep 0.1
    done
    xdotool key --window "$window" r 2>/dev/null
    wait "$recorder"'
  grep '^stereorecord:' "$work/window.log"
}

echo "carga al empezar: $(cut -d' ' -f1-3 /proc/loadavg)"
headless "como una camara a 15 pares/s, 4 escritores" --rate 15
headless "lo mas rapido posible, 4 escritores"
headless "lo mas rapido posible, 2 escritores" --writers 2
headless "lo mas rapido posible, 1 escritor" --writers 1
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
  windowed
fi
echo "== solo la escritura, pares en memoria (record_writer_benchmark)"
"$bin/record_writer_benchmark" "$work/scene" "$pairs" 15
echo "carga al terminar: $(cut -d' ' -f1-3 /proc/loadavg)"
