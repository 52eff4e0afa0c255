#!/usr/bin/env bash
# Formats every C++ file of src, tests, bench, tools and fuzz in place with clang-format and the
# repository's .clang-format. With --check it changes nothing and fails when any file differs
# from its formatted self. The style is tuned for Debian's clang-format 14; other versions may
# format a few constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing (bash scripts/setup.sh installs it)" >&2; exit 2; }
mapfile -d '' files < <(find src tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "${1:-}" != "--check" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! report=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  echo "$report" >&2
  differ=$(echo "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u | wc -l)
  echo "$differ of ${#files[@]} files differ from clang-format's output; bash scripts/format.sh formats them." >&2
  exit 1
fi
