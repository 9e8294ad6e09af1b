#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each for a bounded time.
#   tools/fuzz.sh [SECONDS per target, default 30]
# New inputs go to build-fuzz/corpus/<name>; the seeds in tests/fuzz/corpus stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNOLB_FUZZ=ON -DNOLB_TESTS=OFF >/dev/null
ninja -C build-fuzz
top=$(pwd)
cd build-fuzz  # the targets' board roots live in the build folder
for bin in tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  work=corpus/$name
  mkdir -p "$work"
  echo "=== fuzz: $name for ${secs}s"
  "./$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$top/tests/fuzz/corpus/$name" 2>&1 | tail -n 12
done
