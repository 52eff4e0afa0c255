#!/usr/bin/env bash
# Builds the benchmarks in Release into build-release/ and runs the cut benchmark; arguments
# (the number of runs) go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON
./build-release/bench/tarvik_cut_bench "$@"
