#!/usr/bin/env bash
# PNG cut beside libvips: a 24-megapixel photo-like PNG (6000x4000, written by libvips at its
# default settings) cut into 4x4 parts by Tarvik and by `vips dzsave --suffix .png` (one level,
# tiles a quarter of the width); median time, peak memory and the parts' total bytes. Then a
# 300-megapixel PNG (20000x15000) cut into 10x10 parts by Tarvik: time and peak memory.
# Usage: bash bench/png_compare.sh [runs] [big runs]   (default 5 and 1; 0 skips the big case,
# which needs about 1.5 GB of disk)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
big_runs=${2:-1}

need=()
for p in libvips-tools time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi
bash scripts/setup.sh
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCH=ON >/dev/null
bin=build-release/bench
cli=build-release/src/app/tarvik-cli

work=$(mktemp -d /tmp/tarvik-png-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/bench_tool" gen-bmp 6000 4000 "$work/photo24.bmp"
vips copy "$work/photo24.bmp" "$work/photo24.png"

# measure NAME -- command...: median seconds and the largest peak memory over $runs runs, each
# into a fresh folder $work/out; then the bytes written there.
measure() {
  local name=$1 n=$2
  shift 3
  local times=() peak=0
  for _ in $(seq "$n"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>&1
    read -r t m <"$work/t"
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  local bytes
  bytes=$(du -sb --exclude='*.ini' "$work/out" | cut -f1)
  printf '| %s | %s s | %d MB | %d |\n' "$name" "$median" $((peak / 1024)) "$bytes"
}

echo "| case | median time | peak memory | bytes written |"
echo "|---|---|---|---|"
measure "Tarvik: 24 MP PNG cut 4x4" "$runs" -- "$cli" cut "$work/photo24.png" --rows 4 --cols 4 --out "$work/out" --no-log
measure "libvips dzsave: 24 MP PNG, 4 columns of tiles" "$runs" -- vips dzsave "$work/photo24.png" "$work/out/t" \
  --suffix .png --tile-size 1500 --overlap 0 --depth one
if [ "$big_runs" -gt 0 ]; then
  "$bin/bench_tool" gen-bmp 20000 15000 "$work/photo300.png"
  rm -f "$work/photo24.bmp"
  measure "Tarvik: 300 MP PNG cut 10x10" "$big_runs" -- "$cli" cut "$work/photo300.png" --rows 10 --cols 10 \
    --out "$work/out" --no-log
fi
