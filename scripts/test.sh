#!/usr/bin/env bash
# Installs, builds and runs every test; exits non-zero on any failure. The end-to-end tests start
# their own virtual displays (Xvfb), so no screen is needed.
#   scripts/test.sh          every test (unit, e2e and slow), as CI runs them
#   scripts/test.sh --quick  the unit tests only, for the edit-compile loop
# Further arguments go to ctest (e.g. -R clickdepth).
set -euo pipefail
cd "$(dirname "$0")/.."
labels=()
if [ "${1:-}" = "--quick" ]; then
  labels=(-L '^unit$')
  shift
fi
scripts/setup.sh
cd build
ctest --output-on-failure --timeout 900 -j"$(nproc)" "${labels[@]}" "$@"
