#!/usr/bin/env bash
# Times a new root's first start, from the board's launch to its web server's first
# answer, with a factory prompt set of 1000 prompts (4 to 20 KB each) that the start copies
# into slot 1, the DSP emulator beside it. Each board program given runs RUNS times on fresh
# roots, the programs alternating; the median and the fastest start of each, in ms. Give
# two programs (two builds) to compare them on the same machine at the same time.
#   tools/bench/first_start_bench.sh [RUNS, default 10] [BOARD ...]   (default build/app/nolb)
# Run as root (the web server's port 80) after tools/build.sh plain.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
[ $# -gt 0 ] && shift
boards=("$@")
[ ${#boards[@]} -gt 0 ] || boards=(build/app/nolb)
emu=build/tools/dspemu/dspemu
work=$(mktemp -d /tmp/nolb-start-bench-XXXXXX)
board_pid="" emu_pid=""
stop() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
  board_pid="" emu_pid=""
  return 0
}
trap 'stop; rm -rf "$work"' EXIT
mkdir "$work/set"
for ((n = 1; n <= 1000; n++)); do head -c $((4096 + (n * 7919) % 16384)) /dev/urandom > "$work/set/$n.ppt"; done
printf 'CODEC_ULAW_RESERVED' > "$work/set/codec.info"
printf 'QV001.0001 bench' > "$work/set/prompt.ver"

# One first start in ms: a fresh root with the set in its factory folder, the emulator
# up, the board launched and timed until its web server answers.
one_start() {
  local board=$1 root="$work/root" start end instance
  rm -rf "$root"
  mkdir -p "$root/mnt/nand1/ppt/1"
  cp "$work/set/"* "$root/mnt/nand1/ppt/1/"
  sync
  "$emu" --root "$root" --quiet --stay </dev/null >/dev/null 2>&1 &
  emu_pid=$!
  until [ -S "$root/run/dspe-dsp" ]; do
    kill -0 "$emu_pid" 2>/dev/null || { echo "first_start_bench: the DSP emulator ended" >&2; exit 1; }
    sleep 0.01
  done
  start=$(date +%s%N)
  NOLB_KEEP_PRIORITY=1 "$board" --root "$root" </dev/null >/dev/null 2>&1 &
  board_pid=$!
  until instance=$(cat "$root/host/instance" 2>/dev/null) && [ -n "$instance" ] &&
    (exec 3<>"/dev/tcp/127.$instance.0.2/80") 2>/dev/null; do
    kill -0 "$board_pid" 2>/dev/null || { echo "first_start_bench: $board ended before it answered" >&2; exit 1; }
    sleep 0.002
  done
  end=$(date +%s%N)
  [ -f "$root/mnt/nand1/msg/1/1000.ppt" ] || { echo "first_start_bench: $board did not fill slot 1" >&2; exit 1; }
  stop
  echo $(((end - start) / 1000000))
}

declare -A times
for ((i = 0; i < runs; i++)); do
  for b in "${boards[@]}"; do times[$b]+="$(one_start "$b") "; done
done
for b in "${boards[@]}"; do
  read -r -a t <<<"${times[$b]}"
  mapfile -t sorted < <(printf '%s\n' "${t[@]}" | sort -n)
  echo "$b: median ${sorted[$((${#sorted[@]} / 2))]} ms, fastest ${sorted[0]} ms over ${#sorted[@]} starts (${times[$b]% })"
done
