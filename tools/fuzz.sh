#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs them within one total time budget.
#   tools/fuzz.sh [TOTAL SECONDS, default 300]
#   tools/fuzz.sh --build-only
# The budget is shared evenly by the targets (at least 5 s each), so CI's time stays bounded
# as targets are added; they run side by side, one per core. New inputs go to
# build-fuzz/corpus/<name>; the seeds in tests/fuzz/corpus stay as they are.
#
# Any sanitizer report (the undefined-behaviour checker too) or crash stops its target: the
# input is saved as build-fuzz/crashes/<name>-*, the whole report is shown with the input in
# base64, the other targets still run, and the script fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-300}
# NOLB_CI_BUILD=1 (.ci/run): line tables only, enough for the reports' file:line.
ci=()
[ -n "${NOLB_CI_BUILD:-}" ] && ci=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNOLB_FUZZ=ON -DNOLB_TESTS=OFF "${ci[@]}" >/dev/null
ninja -C build-fuzz fuzz_targets
[ "$total" = --build-only ] && exit 0
top=$(pwd)
cd build-fuzz  # the targets' board roots live in the build folder
bins=()
while IFS= read -r -d '' bin; do
  [ -x "$bin" ] && bins+=("$bin")
done < <(find tests/fuzz -maxdepth 1 -name 'fuzz_*' -type f -print0 | sort -z)
[ ${#bins[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
secs=$(( total / ${#bins[@]} ))
[ "$secs" -lt 5 ] && secs=5
mkdir -p crashes logs
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The targets run side by side, one per core, each for its own share of the budget; their
# results are shown in order afterwards.
fuzz_one() {
  local bin=$1 name work log rc=0
  name=$(basename "$bin")
  work=corpus/$name
  log=logs/$name.log
  mkdir -p "$work"
  rm -f crashes/"$name"-*
  # The outer bound only guards against a target that no longer answers its own limits.
  timeout -k 10 $(( secs + 120 )) "./$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="crashes/$name-" "$work" "$top/tests/fuzz/corpus/$name" >"$log" 2>&1 || rc=$?
  echo "$rc" >"logs/$name.rc"
}
slots=$(nproc)
echo "fuzz: ${#bins[@]} targets for ${secs}s each, $slots at a time"
for bin in "${bins[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  fuzz_one "$bin" &
done
wait
failed=()
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  log=logs/$name.log
  rc=$(cat "logs/$name.rc" 2>/dev/null || echo 1)
  echo "=== fuzz: $name for ${secs}s"
  if [ "$rc" -eq 0 ] && ! grep -qE 'runtime error:|ERROR: (Address|Leak|Undefined)Sanitizer|==ERROR:' "$log"; then
    tail -n 12 "$log"
    continue
  fi
  failed+=("$name")
  case "$rc" in
    124 | 137) echo "!!! fuzz: $name failed: still running $(( secs + 120 )) s after its start, it was stopped; its log:" ;;
    *) echo "!!! fuzz: $name failed (exit $rc); its report:" ;;
  esac
  # The report from its first line on (libFuzzer's progress lines before it say nothing).
  # The cuts below end their writers early: those pipelines' statuses say nothing.
  start=$(grep -m 1 -nE 'runtime error:|==[0-9]+==|ERROR: libFuzzer|deadly signal|Timeout|out-of-memory' "$log" |
    cut -d: -f1) || true
  { tail -n +"${start:-1}" "$log" | head -n 300; } || true
  for input in crashes/"$name"-*; do
    [ -e "$input" ] || continue
    echo "--- input saved: build-fuzz/$input (base64):"
    { base64 -w 0 "$input" | head -c 20000; } || true
    echo
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#bins[@]} targets, no report"
