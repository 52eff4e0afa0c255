#!/bin/bash
# Runs a fuzz target once over every input of its working corpus (build-fuzz/corpus/<target>)
# and prints the slowest, as "milliseconds path", slowest first; such inputs are kept as
# slow-*.bin (or slow-*.ini) in the target's corpus folder.
# Usage: fuzz/slowest.sh bmp|jpeg|ini|cut_log_stick|metafile [how many, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIK_FUZZ_BUILD:-$root/build-fuzz}
target=${1:?target}
count=${2:-5}
corpus="$build/corpus/$target"
[ -d "$corpus" ] || { echo "no working corpus at $corpus (run fuzz/run.sh $target first)" >&2; exit 2; }
find "$corpus" -type f -print0 | xargs -0 -n 200 "$build/fuzz/${target}_fuzzer" -rss_limit_mb=2048 2>&1 |
  sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | sort -rn | head -n "$count"
