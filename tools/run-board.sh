#!/usr/bin/env bash
# Sets up, builds and runs the board application under a board root, with its peers.
#
#   tools/run-board.sh [--fresh] [--root DIR] [--instance A] [--no-kebo] [--no-prompts]
#                      [--save-wav DIR] [--record-wav FILE] [--built DIR]
#
#   --fresh       start from a new root (the old one is removed): erased flash; the root's
#                 loopback instance is kept
#   --root DIR    the board root (default ./board); it persists across runs like flash
#   --instance A  the loopback instance, 1-254: the board is 127.A.0.2 (its console on TCP
#                 port 5003 there); kept in <root>/host/instance for later runs. Without
#                 it the root's own instance is used, or the first free one
#   --no-kebo     do not start the main control module's simulator beside the board
#   --save-wav DIR    the DSP emulator writes each play of a channel to DIR as an 8 kHz
#                 G.711 WAV (ch<N>-<K>.wav), for a person to listen to
#   --record-wav FILE the DSP emulator records from FILE (8 kHz mono, G.711 or 16-bit
#                 linear) instead of its known pattern
#   --built DIR   run the programs already built in the build folder DIR, and install
#                 and build nothing (without it, what the run needs and is missing is
#                 installed, tools/setup.sh --run, and what the run needs is built in
#                 build/ first; tools/test.sh installs and builds the rest)
#   --no-prompts  a new root gets no prompt set (without it, a new root gets the spoken
#                 English set of tools/mkprompts.sh, made once per build folder into
#                 DIR/spoken-prompts, in its factory folder, which the board's first start
#                 copies into prompt slot 1)
#
# The DSP emulator (dspemu) starts on the root before the board and runs for the whole
# run, across the board's reboots, as the board's DSP would; its transcript is in
# <root>/run/dspemu.log (one line per command slot, and a note per saved play).
# The board's standard output and error go to <root>/log/board.log and appear here, each
# line prefixed "board| ". Its console is on <root>/dev/ttyS0 and TCP port 5003 (see
# README.md). A reboot of the board ends its process with the reboot code; the board is
# then started again on the same root, as a power cycle would. The main control module's
# simulator (kebosim) runs beside it on the same root for the whole run, across the
# board's reboots: it registers the board and polls it, prints one line per link message
# (the polls only after "trace polls on"), and takes its commands here ("boards",
# "silent on", "send CODE BODY", "help"). Ctrl-C (SIGINT) or SIGTERM stops the board and
# the simulator. (A run started in the background by a script ignores SIGINT, as every
# such job does; SIGTERM stops it.) The serial line (tools/serialline) is held here for the
# whole run: a terminal program attached to <root>/dev/ttyS0 stays attached across the
# board's reboots. The web pages of <root>/home/http (the board's own page
# set on a new root) are served on port 8080 of the board's loopback address. NOLB_PANEL=1 also prints every change of the
# front-panel LEDs and the watchdog pulses.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: $0 [--fresh] [--root DIR] [--instance A] [--no-kebo] [--no-prompts] [--save-wav DIR] [--record-wav FILE] [--built DIR]"
root=./board
fresh=0
kebo=1
prompts=1
instance=""
bin=""
emu_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1 ;;
    --root) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; root=$2; shift ;;
    --instance) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; instance=$2; shift ;;
    --no-kebo) kebo=0 ;;
    --no-prompts) prompts=0 ;;
    --built) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; bin=$(cd "$2" && pwd); shift ;;
    --save-wav) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; mkdir -p "$2"; emu_args+=(--save-wav "$(cd "$2" && pwd)"); shift ;;
    --record-wav) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; emu_args+=(--record-wav "$2"); shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$instance" ] && ! { [[ "$instance" =~ ^[0-9]+$ ]] && [ "$instance" -ge 1 ] && [ "$instance" -le 254 ]; }; then
  echo "run-board: the instance is a number from 1 to 254" >&2
  exit 2
fi

# A stop before the board runs (Ctrl-C, SIGTERM, SIGHUP) ends the step under way, the
# build or the prompt set, with every program it started: a signal waits for a command in
# the foreground to end, so each such step runs in the background and is waited for. The
# set-up is not one of them: a package manager stopped in the middle leaves a broken
# install, so a stop waits for it.
step_pid=""
step_tree=()
gather() {
  local child
  for child in $(pgrep -P "$1" || true); do
    step_tree+=("$child")
    gather "$child"
  done
}
end_step() {
  if [ -n "$step_pid" ]; then
    step_tree=("$step_pid")
    gather "$step_pid"
    kill -TERM "${step_tree[@]}" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
    # Its programs end by their own stop handlers (the compiler's driver, the prompt
    # workers): the run ends after them, so that nothing of it writes on.
    local pid left=1 tries=0
    while [ "$left" = 1 ] && [ "$tries" -lt 300 ]; do
      left=0
      for pid in "${step_tree[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
      [ "$left" = 0 ] || sleep 0.1
      tries=$((tries + 1))
    done
  fi
  exit "$1"
}
run_step() {
  "$@" &
  step_pid=$!
  local rc=0
  wait "$step_pid" || rc=$?
  step_pid=""
  return "$rc"
}
trap 'end_step 130' INT
trap 'end_step 143' TERM
trap 'end_step 129' HUP

if [ -z "$bin" ]; then
  "$top/tools/setup.sh" --run
  mkdir -p "$top/build"
  build_log=$top/build/run-board-build.log
  # The line comes with the build's first step of work (ninja's dry run cannot tell: it
  # stops at the check of the globbed page folder, which every build makes first), or at
  # once for a build folder not yet configured.
  said=""
  [ -e "$top/build/build.ninja" ] || said=now
  announce_build() {
    local line
    if [ "$said" = now ]; then
      echo "run-board: building the board, its simulator and DSP emulator in build/ (the first time takes a few minutes; the output is in $build_log)"
      said=1
    fi
    while IFS= read -r line; do
      if [ -z "$said" ] && [[ $line == "["* ]] && [[ $line != *"Re-checking globbed directories"* ]]; then
        echo "run-board: building the board, its simulator and DSP emulator in build/ (the output is in $build_log)"
        said=1
      fi
    done
  }
  build_step() { "$top/tools/build.sh" plain run_board 2>&1 | tee "$build_log" | announce_build; }
  if ! run_step build_step; then
    tail -n 40 "$build_log" >&2
    echo "run-board: the build failed (all of it in $build_log)" >&2
    exit 1
  fi
  bin=$top/build
fi
if [ "$fresh" = 1 ]; then
  # The flash goes; the loopback instance, which says where to reach the board, stays.
  [ -n "$instance" ] || instance=$(cat "$root/host/instance" 2>/dev/null || true)
  rm -rf -- "$root"
fi
mkdir -p "$root/host" "$root/log"
[ -z "$instance" ] || echo "$instance" > "$root/host/instance"
# A new root serves its web pages on port 8080 ("WEBSERVERPORT" 1F90), which needs no
# privilege; the key stays like any other setting.
if [ ! -e "$root/home/config1" ]; then
  "$bin/tools/boardkey" --root "$root" WEBSERVERPORT 1F90 >/dev/null
fi
# A root without web pages gets the board's own page set, unpacked as an upgrade would.
if [ ! -e "$root/home/http/index.htm" ]; then
  "$bin/tools/boardpages" --root "$root" "$(ls "$bin"/web/QV95H*.rom | head -n 1)"
fi
# A new root's factory folder gets the spoken English set, which the board's first start
# copies into slot 1, so that its prompts are heard.
if [ "$prompts" = 1 ] && [ ! -e "$root/mnt/nand1/msg/1" ] && [ ! -e "$root/mnt/nand1/ppt/1/prompt.ver" ]; then
  set_dir="$bin/spoken-prompts"
  if [ ! -e "$set_dir/prompt.ver" ]; then
    if command -v espeak-ng >/dev/null && command -v sox >/dev/null; then
      echo "run-board: speaking the English prompt set once for this build into $set_dir (--no-prompts leaves it out)"
      run_step "$top/tools/mkprompts.sh" "$set_dir" || {
        echo "run-board: the prompt set could not be made (above); --no-prompts starts without it" >&2
        exit 1
      }
    else
      echo "run-board: espeak-ng or sox is missing (tools/setup.sh installs them): the new root gets no prompts" >&2
    fi
  fi
  if [ -e "$set_dir/prompt.ver" ]; then
    mkdir -p "$root/mnt/nand1/ppt/1"
    cp -- "$set_dir"/* "$root/mnt/nand1/ppt/1/"
  fi
fi

# One reader of the board's output for the whole run, across reboots. It ignores Ctrl-C,
# so that it still passes on the board's last lines, and ends when the board's output
# closes at the end of the run.
exec 3> >(trap '' INT TERM; tee -a "$root/log/board.log" | sed -u 's/^/board| /')
log_pid=$!

board_pid=""
sim_pid=""
emu_pid=""
line_pid=""
stop_all() {
  for pid in $board_pid $sim_pid $emu_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $board_pid $sim_pid $emu_pid; do wait "$pid" 2>/dev/null || true; done
  # The serial line last: the board's last lines reach it.
  if [ -n "$line_pid" ]; then kill "$line_pid" 2>/dev/null || true; wait "$line_pid" 2>/dev/null || true; fi
  exec 3>&-
  wait "$log_pid" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The simulator attaches to the loopback instance that the board claims on its root: it
# starts once the instance is settled (the key and page tools, the emulator or the board
# write it into a new root), however long that takes, as a simulator started before it
# would take an instance of its own.
start_sim() {
  until [ -s "$root/host/instance" ]; do
    kill -0 "$board_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  "$bin/tools/kebosim/kebosim" --root "$root" --brief --stay <&0 &
  sim_pid=$!
}

# Waits until SOCKET is there, as long as process PID lives (a busy machine makes this
# slow, never skipped); says once, after 10 s, what it waits for. False when PID ended.
wait_socket() {
  local socket=$1 pid=$2 what=$3 said="" start=$SECONDS
  until [ -S "$socket" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -z "$said" ] && [ $((SECONDS - start)) -ge 10 ]; then
      echo "run-board: still waiting for $what to open $socket"
      said=1
    fi
    sleep 0.1
  done
}

# The DSP first: the board brings it up at start-up, and a board started before the
# emulator listens waits out its DSP time-outs. Its socket tells that it listens.
rm -f -- "$root/run/dspe-dsp"
"$bin/tools/dspemu/dspemu" --root "$root" --quiet --stay "${emu_args[@]}" </dev/null \
  > >(trap '' INT TERM; sed -u 's/^/dsp| /') 2>&1 &
emu_pid=$!
wait_socket "$root/run/dspe-dsp" "$emu_pid" "the DSP emulator" || {
  echo "run-board: the DSP emulator ended before it listened (its output above, lines \"dsp| \")" >&2
  exit 1
}

# The serial line, held across the board's reboots; without it the board makes its own
# line, which a terminal program loses at each reboot.
rm -f -- "$root/run/ttyS0.line"
# The board must not start before it holds the line, or the two would each make one.
"$bin/tools/serialline" --root "$root" </dev/null &
line_pid=$!
wait_socket "$root/run/ttyS0.line" "$line_pid" "the serial line" || {
  line_pid=""
  echo "run-board: the serial line could not be held; a terminal program must attach again after each reboot" >&2
}

reboot_code=99
while :; do
  "$bin/app/nolb" --root "$root" >&3 2>&3 &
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
