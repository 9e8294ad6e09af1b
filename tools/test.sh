#!/usr/bin/env bash
# Builds and runs the tests: tools/test.sh [plain|asan|tsan] (default plain). What the
# tests need and the run did not install comes first (tools/setup.sh installs what is
# missing).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-plain}
tools/setup.sh
tools/build.sh "$flavour"
echo "test.sh: $flavour built ($(date +%H:%M:%S))"
case "$flavour" in
  plain) dir=build ;;
  asan) dir=build-asan ;;
  tsan) dir=build-tsan ;;
esac
# Three tests per core: most of a test's time is spent waiting on a board, a peer or a
# socket (on two cores a suite at one per core left the machine four-fifths idle).
jobs=$(( $(nproc) * 3 ))
run=()
# ThreadSanitizer cannot map its shadow under the kernel's widest address randomisation;
# running the tests without randomisation changes nothing on the machine itself.
[ "$flavour" = tsan ] && run=(setarch "$(uname -m)" -R)
cd "$dir"
if ! "${run[@]}" ctest -j"$jobs" --output-on-failure --timeout 300; then
  # What the failed tests asserted, again at the end: a long run's output is often read by
  # its head and tail only, and the board's own console lines bury the middle.
  echo "=== test.sh: what the failed tests asserted ($flavour)"
  grep -E -A8 ': Failure$|^\[  FAILED  \]' Testing/Temporary/LastTest.log | grep -v -E '^watchdog_(en|dis)able' | head -n 200 || true
  # And the end of each failed test's board log (the test prints it whole when it failed):
  # where a board stood still or ended shows there.
  awk '/^--- the board.s log:$/ { on = 1; n = 0; next }
       on && /^--- end$/ { print "--- the end of a board log:"; for (i = (n > 25 ? n - 25 : 0); i < n; i++) print b[i % 25]; on = 0; next }
       on { b[n % 25] = $0; n++ }' Testing/Temporary/LastTest.log | head -n 300 || true
  exit 1
fi
