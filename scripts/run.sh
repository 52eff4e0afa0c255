#!/usr/bin/env bash
# Sets up, builds the two programs (no tests, no benchmarks) and starts the window program
# (under Xvfb when no display is there).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build --target Tarvik tarvik-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Tarvik under Xvfb." >&2
  exec xvfb-run -a build/src/app/Tarvik
fi
exec build/src/app/Tarvik
