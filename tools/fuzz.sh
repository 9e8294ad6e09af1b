#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs them within one total time budget.
#   tools/fuzz.sh [TOTAL SECONDS, default 300]
# The budget is shared evenly by the targets (at least 10 s each), so CI's time stays bounded
# as targets are added. New inputs go to build-fuzz/corpus/<name>; the seeds in
# tests/fuzz/corpus stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-300}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNOLB_FUZZ=ON -DNOLB_TESTS=OFF >/dev/null
ninja -C build-fuzz
top=$(pwd)
cd build-fuzz  # the targets' board roots live in the build folder
bins=()
while IFS= read -r -d '' bin; do
  [ -x "$bin" ] && bins+=("$bin")
done < <(find tests/fuzz -maxdepth 1 -name 'fuzz_*' -type f -print0 | sort -z)
[ ${#bins[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
secs=$(( total / ${#bins[@]} ))
[ "$secs" -lt 10 ] && secs=10
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  work=corpus/$name
  mkdir -p "$work"
  echo "=== fuzz: $name for ${secs}s"
  "./$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$top/tests/fuzz/corpus/$name" 2>&1 | tail -n 12
done
