#!/usr/bin/env bash
# objectdepth --serve under load: its lines per second and resident memory with no web client,
# then with CLIENTS clients (50 by default) on the streams and the events, then with none again,
# all in one run of the program (one sitting), each phase SECONDS long (30 by default); ROUNDS
# rounds of the two (3 by default) and a last phase without clients, since on a shared machine
# the rate drifts with the other load: the medians of the phases are compared. The
# clients are curl loops: two fifths on /stream.mjpg, one fifth on /depth.mjpg (both at 10
# images/s) and two fifths on /api/events, each starting again when its connection ends; they
# run at nice 19, standing for browsers on other machines, so that what is measured is what
# serving them costs objectdepth rather than what curl costs the machine. The
# scene is scenegen's plate of 320 x 240 mm at 800 mm, replayed in a loop, followed in objectdepth's
# default mode. Prints each phase's lines/s and RSS, the change of the median under load against
# the median without clients, the RSS over each loaded phase, how many clients got data and the
# cores that objectdepth and its web server (its threads named "web") used in each phase and how
# long its other threads waited for a CPU,
# with the load average at the start and at the end.
#
# With OBJECTDEPTH_CPUS set to a CPU list (as taskset -c takes it, such as 0,1), objectdepth
# alone runs on those CPUs and the clients, curl and this script on all the others, as on a rig
# whose browsers are on other machines; without it everything shares the CPUs the script was
# given.
#
#   [OBJECTDEPTH_CPUS=LIST] benchmarks/web/web_load.sh build/bin [CLIENTS] [SECONDS] [ROUNDS]
set -euo pipefail
bin=$(cd "${1:?"falta la carpeta de los ejecutables (build/bin)"}" && pwd)
clients=${2:-50}
seconds=${3:-30}
rounds=${4:-3}
[ "$seconds" -gt 5 ] || { echo "SECONDS debe pasar de 5"; exit 2; }
cpus=${OBJECTDEPTH_CPUS:-}
server=()
if [ -n "$cpus" ]; then
  # The CPUs this script may use minus objectdepth's: where the clients go.
  others=$(python3 -c '
import os, sys
mine = set()
for part in sys.argv[1].split(","):
    first, _, last = part.partition("-")
    mine.update(range(int(first), int(last or first) + 1))
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0) - mine)))' "$cpus" 2>/dev/null) || {
    echo "OBJECTDEPTH_CPUS=$cpus no es una lista de CPU; se acepta como la de taskset -c (0,1 o 0-3)"
    exit 2
  }
  [ -n "$others" ] || { echo "OBJECTDEPTH_CPUS=$cpus no deja CPU para los clientes"; exit 2; }
  server=(taskset -c "$cpus")
  taskset -pc "$others" $$ >/dev/null
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/scenegen" --out "$work/scene" --frames 2 --plate 5,320,240,800,320,240 >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/scene/work" &&
  STEREO_CAMERA_0=../rec/left_%04d.png STEREO_CAMERA_1=../rec/right_%04d.png \
    STEREO_CAMERA_LOOP=1 exec "${server[@]}" env -u DISPLAY "$bin/objectdepth" --no-window --serve "$port" \
    >"$work/lines.csv") &
program=$!
pids+=("$program")
base="http://127.0.0.1:$port"
for _ in $(seq 1 300); do
  curl -sf "$base/api/latest" 2>/dev/null | grep -q '"frame":[0-9]' && break
  sleep 0.1
done

lines() { wc -l <"$work/lines.csv"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$program/status"; }
now() { date +%s.%N; }
# objectdepth's CPU time in clock ticks, all of its threads and those of its web server (named
# "web").
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
web_ticks() {
  cat "/proc/$program"/task/*/stat 2>/dev/null | awk '$2 == "(web)" { t += $14 + $15 } END { print t + 0 }'
}
tick=$(getconf CLK_TCK)
# The time objectdepth's threads other than the web server's spent ready to run but waiting for a
# CPU, in ns: what other programs on its CPUs (or its own threads) took from the turn.
waited_ns() {
  local task name waited total=0
  for task in "/proc/$program"/task/*; do
    read -r name <"$task/comm" 2>/dev/null || continue
    [ "$name" != web ] || continue
    read -r _ waited _ <"$task/schedstat" 2>/dev/null || continue
    total=$((total + waited))
  done
  echo "$total"
}

# phase NAME: prints "NAME lines/s RSS_kB RSS_kB CPU web waited" after SECONDS: the lines per
# second over the phase, the resident memory 5 s into it and at its end, the cores objectdepth
# used over it, all of its threads and its web server's, and the time per second that its other
# threads waited for a CPU.
phase() {
  local start_lines start_time end_lines end_time early start_cpu start_web start_waited
  start_lines=$(lines)
  start_time=$(now)
  start_cpu=$(cpu_ticks)
  start_web=$(web_ticks)
  start_waited=$(waited_ns)
  sleep 5
  early=$(rss_kb)
  sleep "$((seconds - 5))"
  end_lines=$(lines)
  end_time=$(now)
  awk -v n="$1" -v l=$((end_lines - start_lines)) -v t0="$start_time" -v t1="$end_time" \
    -v early="$early" -v rss="$(rss_kb)" -v cpu=$(($(cpu_ticks) - start_cpu)) \
    -v web=$(($(web_ticks) - start_web)) -v tick="$tick" -v waited=$(($(waited_ns) - start_waited)) \
    'BEGIN { printf "%-12s %8.2f lineas/s   RSS %7d kB a los 5 s y %7d kB al final   CPU %5.2f nucleos, web %5.3f, espera %5.2f\n", n, l / (t1 - t0), early, rss, cpu / tick / (t1 - t0), web / tick / (t1 - t0), waited / 1e9 / (t1 - t0) }'
}

start_clients() {
  client_pids=()
  for k in $(seq 1 "$clients"); do
    case $((k % 5)) in
      0 | 1) path="/stream.mjpg?fps=10" ;;
      2) path="/depth.mjpg?fps=10" ;;
      *) path="/api/events" ;;
    esac
    # The loop's curl is ended with the loop: the phase without clients has none.
    (curl_pid=
      trap '[ -z "$curl_pid" ] || kill "$curl_pid" 2>/dev/null; exit 0' TERM
      while kill -0 "$program" 2>/dev/null; do
        nice -n 19 curl -sN --max-time 10 "$base$path" >>"$work/client_${1}_$k" 2>/dev/null &
        curl_pid=$!
        wait "$curl_pid" || true
      done) &
    client_pids+=($!)
    pids+=($!)
  done
}
stop_clients() {
  for pid in "${client_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${client_pids[@]}" 2>/dev/null || true
  sleep 2  # the server notices the closed clients at its next write, within 1 s
}

echo "objectdepth --serve en $base; $clients clientes; $rounds rondas de fases de $seconds s"
if [ -n "$cpus" ]; then
  echo "objectdepth en las CPU $cpus ($(taskset -pc "$program" | sed 's/.*: //')); los clientes en $others"
else
  echo "objectdepth y los clientes en las CPU $(taskset -pc $$ | sed 's/.*: //')"
fi
echo "carga al empezar: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "RSS al empezar: $(rss_kb) kB"
: >"$work/none"
: >"$work/load"
for round in $(seq 1 "$rounds"); do
  phase "sin_clientes" | tee -a "$work/none"
  start_clients "$round"
  phase "con_clientes" | tee -a "$work/load"
  stop_clients
  fed=0
  for k in $(seq 1 "$clients"); do
    [ -s "$work/client_${round}_$k" ] && fed=$((fed + 1))
  done
  echo "  clientes que recibieron datos: $fed de $clients;" \
    "bytes: $(cat "$work"/client_"${round}"_* | wc -c)"
done
phase "sin_clientes" | tee -a "$work/none"
none=$(awk '{ print $2 }' "$work/none" | median)
load=$(awk '{ print $2 }' "$work/load" | median)
awk -v none="$none" -v load="$load" 'BEGIN {
  printf "mediana de lineas/s: %.2f sin clientes, %.2f con clientes: %+.2f %%\n", none, load,
    100 * (load - none) / none }'
awk '{ printf "RSS con clientes, ronda %d: %d kB a los 5 s, %d kB al final (%+.1f %%)\n", NR, $5,
  $12, 100 * ($12 - $5) / $5 }' "$work/load"
awk '{ print $20 }' "$work/load" | median | awk '{ printf "mediana del servidor web con clientes: %.3f nucleos\n", $1 }'
echo "RSS al terminar: $(rss_kb) kB"
echo "carga al terminar: $(cut -d' ' -f1-3 /proc/loadavg)"
