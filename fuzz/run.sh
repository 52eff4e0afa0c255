#!/bin/bash
# Runs one libFuzzer target of build-fuzz (configured with clang, -DTARVIK_FUZZ=ON and
# -DTARVIK_SANITIZE=ON) over a working corpus, seeded from tests/data and the kept inputs.
# Usage: fuzz/run.sh bmp|jpeg|png|tiff|webp|upright|ini|cut_log_stick|cut_differential|lossless_round_trip|metafile|exif
#        [libFuzzer options...]
# Findings land in build-fuzz/artifacts/<target>/; keep them under the target's corpus folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARVIK_FUZZ_BUILD:-$root/build-fuzz}
target=${1:?target}
shift

seeds=()
max_len=65536
case $target in
  bmp)
    seeds=("$build/seeds/bmp" "$root/tests/imaging/corpus/bmp")
    mkdir -p "$build/seeds/bmp"
    find "$root/tests/data/bmp" -name '*.bmp' -exec cp -t "$build/seeds/bmp" {} +
    ;;
  jpeg)
    # Each seed in each mode: in memory, in bands of 2 rows, loaded as a file.
    seeds=("$build/seeds/jpeg" "$root/tests/imaging/corpus/jpeg")
    mkdir -p "$build/seeds/jpeg"
    while IFS= read -r -d '' file; do
      name=$(basename "$file")
      for mode in 00 05 02; do
        { printf "\\x$mode"; cat "$file"; } >"$build/seeds/jpeg/$mode-$name"
      done
    done < <(find "$root/tests/data/jpeg" -path '*/ref' -prune -o \( -name '*.jpg' -o -name '*.jpeg' \) -print0)
    ;;
  cut_differential | lossless_round_trip)
    # The small JPEGs of tests/data (and the BMPs for the cut), each in two grids: 2x2, and 3x2
    # with overlaps and the cut without loss.
    seeds=("$build/seeds/$target" "$root/tests/cutting/corpus/$target")
    mkdir -p "$build/seeds/$target"
    while IFS= read -r -d '' file; do
      name=$(basename "$file")
      for mode in 05 36; do
        { printf "\\x$mode"; cat "$file"; } >"$build/seeds/$target/$mode-$name"
      done
    done < <(find "$root/tests/data/jpeg" "$root/tests/data/bmp" -path '*/ref' -prune -o -size -16k \
      \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.bmp' \) -print0)
    ;;
  png | tiff | webp)
    seeds=("$build/seeds/$target" "$root/tests/imaging/corpus/$target")
    mkdir -p "$build/seeds/$target"
    find "$root/tests/data/$target" -type f ! -name '*.md' -exec cp -t "$build/seeds/$target" {} + 2>/dev/null || true
    ;;
  upright)
    # The kept PNG, TIFF and WebP inputs and the small JPEGs, each turned by orientation 6 in
    # bands of 6 rows and by orientation 3 a row at a time.
    seeds=("$build/seeds/upright" "$root/tests/imaging/corpus/upright")
    mkdir -p "$build/seeds/upright"
    format=0
    for folder in "$root/tests/imaging/corpus/png" "$root/tests/imaging/corpus/tiff" "$root/tests/imaging/corpus/webp" \
      "$root/tests/data/jpeg"; do
      while IFS= read -r -d '' file; do
        name=$(basename "$file")
        for mode in $((0x34 + format)) $((0x08 + format)); do
          { printf "\\x$(printf %02x $mode)"; cat "$file"; } >"$build/seeds/upright/$(printf %02x $mode)-$name"
        done
      done < <(find "$folder" -path '*/ref' -prune -o -type f ! -name '*.md' -size -64k -print0)
      format=$((format + 1))
    done
    ;;
  ini)
    seeds=("$root/tests/settings/corpus/ini")
    max_len=8192
    ;;
  cut_log_stick)
    seeds=("$root/tests/sticking/corpus/cut_log_stick")
    max_len=16384
    ;;
  metafile)
    seeds=("$root/tests/imaging/metafile/corpus")
    ;;
  exif)
    # EXIF blocks: the JPEG corpus keeps them behind a mode byte, which goes.
    seeds=("$build/seeds/exif")
    mkdir -p "$build/seeds/exif"
    for file in "$root"/tests/imaging/corpus/jpeg/seed-exif-*.bin; do
      tail -c +2 "$file" >"$build/seeds/exif/$(basename "$file")"
    done
    ;;
  *)
    echo "unknown target $target" >&2
    exit 2
    ;;
esac

mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
exec nice -n 19 "$build/fuzz/${target}_fuzzer" -rss_limit_mb=2048 -timeout=10 -max_len=$max_len \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" "$@" "$build/corpus/$target" "${seeds[@]}"
