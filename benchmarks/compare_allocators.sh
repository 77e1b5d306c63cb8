#!/usr/bin/env bash
# Runs turn_benchmark three ways in one sitting: the C library's allocator as it comes, the
# setting the programs use (keepTurnMemoryMapped), and tcmalloc-minimal preloaded in its place.
# Arguments after the executable go to every run (e.g. --sample DIR, --long-run,
# --benchmark_filter=turno/).
#
#   benchmarks/compare_allocators.sh build/bin/turn_benchmark [arguments]
set -euo pipefail
bin=${1:?"falta el ejecutable turn_benchmark"}
shift
tcmalloc=/usr/lib/x86_64-linux-gnu/libtcmalloc_minimal.so.4

echo "== glibc, ajustes por defecto"
"$bin" --default-allocator "$@"
echo "== glibc con keepTurnMemoryMapped"
"$bin" "$@"
echo "== tcmalloc-minimal precargado"
LD_PRELOAD=$tcmalloc "$bin" --default-allocator "$@"
