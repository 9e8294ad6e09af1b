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
cmake -S . -B "$dir" -G Ninja -DNOLB_SANITIZE="$san" >/dev/null
ninja -C "$dir" "$@"
