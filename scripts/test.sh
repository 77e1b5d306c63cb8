#!/usr/bin/env bash
# Installs, builds and runs every test; exits non-zero on any failure. The end-to-end tests start
# their own virtual displays (Xvfb), so no screen is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
ctest --output-on-failure --timeout 900 -j"$(nproc)"
