#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1). Arguments after the folder are
# for CMake's configure step, up to "--target", which names what to build (everything when left out).
# The tests are built unless an argument turns them off. CMAKE_BUILD_PARALLEL_LEVEL sets the
# number of jobs (all the cores when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# A folder configured once without the tests would keep that choice in its cache.
configure=(-DTARVIK_BUILD_TESTS=ON)
while [ $# -gt 0 ] && [ "$1" != "--target" ]; do
  configure+=("$1")
  shift
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
