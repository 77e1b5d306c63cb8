#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12 packages) and builds into build/, with
# every executable in build/bin/: everything, or only the targets named (scripts/setup.sh
# clickdepth scenegen). Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang-format
  libopencv-dev libopencv-contrib-dev opencv-doc zlib1g-dev libzip-dev
  libjpeg62-turbo-dev  # part of a JPEG frame decoded (jpeg_skip_scanlines, jpeg_crop_scanline)
  opencv-data  # the frontal-face cascade objectdepth --faces reads
  python3-skimage  # the motorcycle pair and its true disparity, read by benchmarks/matchers
  libgtest-dev libgmock-dev libbenchmark-dev libgoogle-perftools-dev
  xvfb xauth xdotool x11-utils imagemagick libcli11-dev nlohmann-json3-dev tesseract-ocr valgrind
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgstreamer1.0-dev  # a camera pipeline's elements checked with GStreamer's own parser
  help2man  # the package's man pages, made from each program's --help
  ccache  # a second clone on the same machine builds from the cache
  libcpp-httplib-dev nlohmann-json3-dev  # objectdepth --serve: its HTTP server and JSON
  chromium nodejs  # the browser test of objectdepth's page (tests/web)
)
# npm comes with some builds of nodejs; Debian's own nodejs needs the package.
command -v npm >/dev/null || packages+=(npm)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Instalando: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# The browser test drives Debian's chromium with playwright-core from npm (no browser download).
if [ ! -d tests/web/node_modules/playwright-core ]; then
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi

# ccache keys on paths relative to the clone, so that every clone of the project shares one cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
# The tests, the benchmarks and sampledemo are built here; a plain `cmake -S . -B build` builds
# the programs and the tools only.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DSTEREO_TESTS=ON -DSTEREO_BENCHMARKS=ON -DSTEREO_DEMO=ON >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build build -j"$(nproc)" "${targets[@]}"
