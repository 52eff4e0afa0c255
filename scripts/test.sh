#!/usr/bin/env bash
# Sets up, builds and runs every test headless. With --sanitize, builds into build-asan/ with
# AddressSanitizer and UndefinedBehaviorSanitizer. Further arguments are CMake options, e.g.
# -DTARVIK_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=build
args=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  args=(-DTARVIK_SANITIZE=ON)
  shift
fi
bash scripts/build.sh "$dir" "${args[@]}" "$@"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
