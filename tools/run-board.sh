#!/usr/bin/env bash
# Sets up, builds and runs the board application under a board root, with its peers.
#
#   tools/run-board.sh [--fresh] [--root DIR] [--no-kebo] [--spoken]
#
#   --fresh     start from a new root (the old one is removed): erased flash
#   --root DIR  the board root (default ./board); it persists across runs like flash
#   --no-kebo   do not start the main control module's simulator beside the board
#   --spoken    a new root gets a spoken English prompt set (tools/mkprompts.sh, made once
#               into build/spoken-prompts) in its factory folder, which the board's first
#               start copies into prompt slot 1
#
# The board's standard output appears here; its console is on <root>/dev/ttyS0 and TCP
# port 5003 (see README.md). A reboot of the board ends its process with the
# reboot code; the board is then started again on the same root, as a power cycle would.
# The main control module's simulator (kebosim) runs beside it on the same root for the
# whole run, across the board's reboots: it registers the board and polls it, prints one
# line per link message, and takes its commands here ("boards", "silent on", "send CODE
# BODY", "help"). Ctrl-C stops both. NOLB_PANEL=1 also prints every change of the
# front-panel LEDs and the watchdog pulses.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=./board
fresh=0
kebo=1
spoken=0
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1 ;;
    --root) root=$2; shift ;;
    --no-kebo) kebo=0 ;;
    --spoken) spoken=1 ;;
    *) echo "usage: $0 [--fresh] [--root DIR] [--no-kebo] [--spoken]" >&2; exit 2 ;;
  esac
  shift
done

"$top/tools/setup.sh"
"$top/tools/build.sh" plain
[ "$fresh" = 1 ] && rm -rf -- "$root"
if [ "$spoken" = 1 ] && [ ! -e "$root/mnt/nand1/msg/1" ]; then
  set_dir="$top/build/spoken-prompts"
  [ -e "$set_dir/prompt.ver" ] || "$top/tools/mkprompts.sh" "$set_dir"
  mkdir -p "$root/mnt/nand1/ppt/1"
  cp -- "$set_dir"/* "$root/mnt/nand1/ppt/1/"
fi

board_pid=""
sim_pid=""
stop_all() {
  for pid in $board_pid $sim_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $board_pid $sim_pid; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The simulator attaches to the loopback instance that the board claims on its root: it
# starts once the board's console is up (the board has settled its instance by then).
start_sim() {
  for _ in $(seq 100); do
    [ -e "$root/dev/ttyS0" ] && break
    kill -0 "$board_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  "$top/build/tools/kebosim/kebosim" --root "$root" --brief --stay <&0 &
  sim_pid=$!
}

reboot_code=99
while :; do
  "$top/build/app/nolb" --root "$root" &
  board_pid=$!
  if [ "$kebo" = 1 ] && [ -z "$sim_pid" ]; then start_sim; fi
  set +e
  wait "$board_pid"
  rc=$?
  set -e
  board_pid=""
  [ "$rc" -eq "$reboot_code" ] || exit "$rc"
  echo "run-board: the board rebooted; starting it again on $root"
  sleep 1
done
