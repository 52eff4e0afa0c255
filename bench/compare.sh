#!/usr/bin/env bash
# Cut into 4x5 parts at quality 90 and stick back: Tarvik beside the libjpeg-turbo lower bound,
# libvips and ImageMagick, on generated photo-like inputs, and Tarvik's cut and stick without
# loss (--lossless, parts from the JPEG's blocks); then a 1-gigapixel JPEG (40000x25000,
# generated a band at a time) cut into 10x10 parts and stuck back, beside the bound and libvips.
# Prints median times, peak memory and ratios to the bound.
# Usage: bash bench/compare.sh [runs] [gigapixel runs]   (default 5 and 3 runs each; 0 skips
# the gigapixel cases, which need about 2 GB of disk)
# On a machine shared with other work, BENCH_RT=1 (as root) runs every measured command at
# real-time priority, so each tool gets the cores as on an idle machine; the others' work
# waits meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
gp_runs=${2:-3}

need=()
for p in libvips-tools libvips-dev imagemagick time pkg-config; do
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
gcc -O2 bench/peers/vips_cut.c -o "$bin/vips_cut" $(pkg-config --cflags --libs vips)

work=$(mktemp -d /tmp/tarvik-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Debian's ImageMagick policy caps memory and area; on 96 megapixels it would write only some
# tiles and still exit 0. A policy file of our own raises the caps for the comparison.
mkdir -p "$work/magick"
cat > "$work/magick/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="32GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
XML
export MAGICK_CONFIGURE_PATH="$work/magick"

echo "Generating inputs in $work ..." >&2
"$bin/bench_tool" gen-jpeg 6000 4000 90 "$work/photo24.jpg"
"$bin/bench_tool" gen-jpeg 12000 8000 90 "$work/photo96.jpg"
"$bin/bench_tool" gen-bmp 6000 4000 "$work/photo24.bmp"

results="$work/results.tsv"
rt=()
[ -n "${BENCH_RT:-}" ] && rt=(chrt -f 1)
: > "$results"

# measure CASE TOOL CHECK -- command...: runs the command $runs times, each into a fresh
# output folder $out; CHECK is a command run after each run that must succeed.
measure() {
  local case=$1 tool=$2 check=$3
  shift 4
  local times=() mems=()
  for ((i = 0; i < ${MEASURE_RUNS:-$runs}; i++)); do
    rm -rf "$work/out"; mkdir -p "$work/out"
    sync
    if ! "${rt[@]}" /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"; then
      echo "FAILED: $case $tool: $(tail -n 3 "$work/stderr.txt")" >&2
      return 1
    fi
    if ! eval "$check"; then
      echo "CHECK FAILED: $case $tool ($check)" >&2
      return 1
    fi
    read -r t m < <(tail -n 1 "$work/time.txt")
    times+=("$t"); mems+=("$m")
  done
  local median peak
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
  peak=$(printf '%s\n' "${mems[@]}" | sort -g | tail -n 1)
  printf '%s\t%s\t%s\t%s\n' "$case" "$tool" "$median" "$peak" >> "$results"
  printf '  %-24s %-16s %8.3f s %8.1f MB\n' "$case" "$tool" "$median" "$(echo "$peak/1024" | bc -l)" >&2
}

count_parts() { [ "$(ls "$work/out" | grep -c "$1")" -eq "${2:-20}" ]; }
count_tiles() { [ "$(find "$work/out" -name '*.jpg' | wc -l)" -eq "$1" ]; }
dims_are() { [ "$(vipsheader -f width "$1")x$(vipsheader -f height "$1")" = "$2" ]; }

for name in photo24 photo96; do
  src="$work/$name.jpg"
  size=$(vipsheader -f width "$src")x$(vipsheader -f height "$src")
  echo "$name.jpg ($size): cut 4x5 at quality 90" >&2
  measure "cut $name.jpg" bound "dims_are $work/out/bound.jpg $size" -- "$bin/bench_tool" bound-cut "$src" 90 "$work/out/bound.jpg"
  measure "cut $name.jpg" tarvik "count_parts '_[0-9]-[0-9].jpg'" -- "$cli" cut "$src" --rows 4 --cols 5 --out "$work/out" --quality 90 --no-log
  measure "cut $name.jpg" "tarvik lossless" "count_parts '_[0-9]-[0-9].jpg'" -- "$cli" cut "$src" --rows 4 --cols 5 --out "$work/out" --no-log --lossless
  measure "cut $name.jpg" libvips "count_parts 'tile_'" -- "$bin/vips_cut" "$src" "$work/out" 4 5 90
  # dzsave's tiles are square: tiles as high as the parts, about as many pixels in all.
  tile=$(( $(vipsheader -f height "$src") / 4 ))
  measure "cut $name.jpg" "libvips dzsave" "test -d $work/out/t" -- vips dzsave "$src" "$work/out/t" --layout google --depth one --tile-size "$tile" --overlap 0 --suffix '.jpg[Q=90]'
  measure "cut $name.jpg" imagemagick "count_parts 'tile_'" -- convert "$src" -crop 5x4@ +repage -quality 90 "$work/out/tile_%02d.jpg"

  # Parts to stick: Tarvik's own cut with its log; the peers join the same files.
  parts="$work/parts-$name"
  rm -rf "$parts"
  "$cli" cut "$src" --rows 4 --cols 5 --out "$parts" --quality 90 --log >/dev/null
  base=$name
  rowmajor=()
  for r in 1 2 3 4; do for c in 1 2 3 4 5; do rowmajor+=("$parts/${base}_$c-$r.jpg"); done; done
  im_rows=()
  for r in 1 2 3 4; do
    im_rows+=("(")
    for c in 1 2 3 4 5; do im_rows+=("$parts/${base}_$c-$r.jpg"); done
    im_rows+=("+append" ")")
  done
  echo "$name.jpg: stick 20 parts" >&2
  measure "stick $name.jpg" bound "dims_are $work/out/bound.jpg $size" -- "$bin/bench_tool" bound-stick "$parts/${base}_LOG_for_Stick.ini" "$work/out/bound.jpg"
  measure "stick $name.jpg" tarvik "dims_are $work/out/stuck.jpg $size" -- "$cli" stick "$parts/${base}_LOG_for_Stick.ini" --out "$work/out/stuck.jpg"
  lparts="$work/lossless-$name"
  rm -rf "$lparts"
  "$cli" cut "$src" --rows 4 --cols 5 --out "$lparts" --log --lossless >/dev/null
  measure "stick $name.jpg" "tarvik lossless" "dims_are $work/out/stuck.jpg $size" -- "$cli" stick "$lparts/${base}_LOG_for_Stick.ini" --out "$work/out/stuck.jpg" --lossless
  measure "stick $name.jpg" libvips "dims_are $work/out/stuck.jpg $size" -- vips arrayjoin "${rowmajor[*]}" "$work/out/stuck.jpg[Q=90]" --across 5
  measure "stick $name.jpg" imagemagick "dims_are $work/out/stuck.jpg $size" -- convert "${im_rows[@]}" -append -quality 90 "$work/out/stuck.jpg"
done

src="$work/photo24.bmp"
echo "photo24.bmp: cut 4x5 into BMP parts, stick back" >&2
measure "cut photo24.bmp" bound "test -s $work/out/bound.bmp" -- "$bin/bench_tool" bound-cut "$src" 90 "$work/out/bound.bmp"
measure "cut photo24.bmp" tarvik "count_parts '_[0-9]-[0-9].bmp'" -- "$cli" cut "$src" --rows 4 --cols 5 --out "$work/out" --no-log
parts="$work/parts-bmp"
"$cli" cut "$src" --rows 4 --cols 5 --out "$parts" --log >/dev/null
measure "stick photo24.bmp" tarvik "test -s $work/out/stuck.bmp" -- "$cli" stick "$parts/photo24_LOG_for_Stick.ini" --out "$work/out/stuck.bmp"

if [ "$gp_runs" -gt 0 ]; then
  export MEASURE_RUNS=$gp_runs
  src="$work/photo1000.jpg"
  "$bin/bench_tool" gen-jpeg 40000 25000 90 "$src"
  echo "photo1000.jpg (40000x25000): cut 10x10 at quality 90" >&2
  measure "cut photo1000.jpg" bound "dims_are $work/out/bound.jpg 40000x25000" -- "$bin/bench_tool" bound-cut "$src" 90 "$work/out/bound.jpg"
  measure "cut photo1000.jpg" tarvik "count_parts '_[0-9]*-[0-9]*.jpg' 100" -- "$cli" cut "$src" --rows 10 --cols 10 --out "$work/out" --quality 90 --no-log
  measure "cut photo1000.jpg" "tarvik lossless" "count_parts '_[0-9]*-[0-9]*.jpg' 100" -- "$cli" cut "$src" --rows 10 --cols 10 --out "$work/out" --no-log --lossless
  measure "cut photo1000.jpg" "libvips dzsave" "count_tiles 160" -- vips dzsave "$src" "$work/out/t" --layout google --depth one --tile-size 2500 --overlap 0 --suffix '.jpg[Q=90]'
  parts="$work/parts-photo1000"
  rm -rf "$parts"
  "$cli" cut "$src" --rows 10 --cols 10 --out "$parts" --quality 90 --log >/dev/null
  rowmajor=()
  for r in $(seq 1 10); do for c in $(seq 1 10); do rowmajor+=("$parts/photo1000_$c-$r.jpg"); done; done
  echo "photo1000.jpg: stick 100 parts" >&2
  measure "stick photo1000.jpg" bound "dims_are $work/out/bound.jpg 40000x25000" -- "$bin/bench_tool" bound-stick "$parts/photo1000_LOG_for_Stick.ini" "$work/out/bound.jpg"
  measure "stick photo1000.jpg" tarvik "dims_are $work/out/stuck.jpg 40000x25000" -- "$cli" stick "$parts/photo1000_LOG_for_Stick.ini" --out "$work/out/stuck.jpg"
  measure "stick photo1000.jpg" libvips "dims_are $work/out/stuck.jpg 40000x25000" -- vips arrayjoin "${rowmajor[*]}" "$work/out/stuck.jpg[Q=90]" --across 10
  rm -rf "$parts"
  lparts="$work/lossless-photo1000"
  rm -rf "$lparts"
  "$cli" cut "$work/photo1000.jpg" --rows 10 --cols 10 --out "$lparts" --log --lossless >/dev/null
  measure "stick photo1000.jpg" "tarvik lossless" "dims_are $work/out/stuck.jpg 40000x25000" -- "$cli" stick "$lparts/photo1000_LOG_for_Stick.ini" --out "$work/out/stuck.jpg" --lossless
  rm -rf "$lparts" "$work/photo1000.jpg"
  unset MEASURE_RUNS
fi

echo
echo "| case | tool | median s | peak MB | x bound |"
echo "|---|---|---:|---:|---:|"
awk -F'\t' '
  $2 == "bound" { bound[$1] = $3 }
  { rows[NR] = $0 }
  END {
    for (i = 1; i <= NR; i++) {
      split(rows[i], f, "\t")
      ratio = (f[1] in bound && bound[f[1]] > 0) ? sprintf("%.2f", f[3] / bound[f[1]]) : "-"
      printf "| %s | %s | %.3f | %.0f | %s |\n", f[1], f[2], f[3], f[4] / 1024, ratio
    }
  }' "$results"
