#!/usr/bin/env bash
# Sets up, builds and runs the board application under a board root, with its peers.
#
#   tools/run-board.sh [--fresh] [--root DIR]
#
#   --fresh     start from a new root (the old one is removed): erased flash
#   --root DIR  the board root (default ./board); it persists across runs like flash
#
# The board's standard output appears here; its console is on <root>/dev/ttyS0 and TCP
# port 5003 (see README.md). A reboot of the board ends its process with the
# reboot code; the board is then started again on the same root, as a power cycle would.
# Ctrl-C stops it. NOLB_PANEL=1 also prints every change of the front-panel LEDs and the
# watchdog pulses.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=./board
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1 ;;
    --root) root=$2; shift ;;
    *) echo "usage: $0 [--fresh] [--root DIR]" >&2; exit 2 ;;
  esac
  shift
done

"$top/tools/setup.sh"
"$top/tools/build.sh" plain
[ "$fresh" = 1 ] && rm -rf -- "$root"

reboot_code=99
while :; do
  set +e
  "$top/build/app/nolb" --root "$root"
  rc=$?
  set -e
  [ "$rc" -eq "$reboot_code" ] || exit "$rc"
  echo "run-board: the board rebooted; starting it again on $root"
  sleep 1
done
