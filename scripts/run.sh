#!/usr/bin/env bash
# Sets up, builds the two programs (no tests, no benchmarks: none of their packages needed) and
# starts the window program; where no display is there, under Xvfb, unseen, as a start-up check.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  bash scripts/setup.sh --programs --xvfb
else
  bash scripts/setup.sh --programs
fi
bash scripts/build.sh build -DTARVIK_BUILD_TESTS=OFF --target Tarvik tarvik-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: Tarvik runs under Xvfb, where nobody sees its window (use a desktop or ssh -X" >&2
  echo "to see it). Stop it with Ctrl+C." >&2
  exec xvfb-run -a build/src/app/Tarvik
fi
exec build/src/app/Tarvik
