#!/usr/bin/env bash
# Configures and builds one flavour of the project: everything, or only the targets named.
#   tools/build.sh [plain|asan|tsan] [TARGET ...]    -> build/, build-asan/, build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-plain}
[ $# -eq 0 ] || shift
case "$flavour" in
  plain) dir=build; san="" ;;
  asan)  dir=build-asan; san="address;undefined" ;;
  tsan)  dir=build-tsan; san="thread" ;;
  *) echo "usage: $0 [plain|asan|tsan] [TARGET ...]" >&2; exit 2 ;;
esac
# NOLB_CI_BUILD=1 (.ci/run): debug information costs a good part of compiling and most of
# linking, and CI runs no debugger; sanitizer reports keep their file:line from line tables.
# The test code is not optimised: at -O2 its expanded assertions took most of the build
# (the board's code keeps -O2 in the plain build); its common headers come precompiled.
# Under the sanitizers the board's code is built at -O1, as the sanitizers advise (a third
# less to compile than -O2, and the checks are the same), and under AddressSanitizer the
# test code leaves out the undefined-behaviour checks, which cost a fifth of each test
# file's compile and look only at the tests' own code: the board's code keeps them.
ci=()
if [ -n "${NOLB_CI_BUILD:-}" ]; then
  g=-g0 o=-O2 test=-O0
  [ -n "$san" ] && g=-g1 o=-O1
  [ "$flavour" = asan ] && test="-O0;-fno-sanitize=undefined"
  ci=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="$o $g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$o $g -DNDEBUG"
    -DNOLB_TEST_OPTIONS="$test" -DNOLB_TEST_PCH=ON)
fi
cmake -S . -B "$dir" -G Ninja -DNOLB_SANITIZE="$san" "${ci[@]}" >/dev/null
ninja -C "$dir" "$@"
