#!/usr/bin/env bash
# Writes a spoken English prompt set, so that a technician hears the board speak.
#
#   tools/mkprompts.sh DIR [--law alaw|ulaw] [NUMBERS ...]
#
# NUMBERS are prompt numbers or ranges ("1-999", the default). Each N.ppt is raw G.711 at
# 8000 Hz in the law asked for (u-law by default), spoken by espeak-ng and converted by
# sox: the prompt's English text where the set has one, "prompt N" elsewhere. DIR also gets
# "prompt.ver" (nation code QV, English) and "codec.info". The prompts are spoken on every
# core at once (about 10 s for all 999 on 8 idle cores); a line tells each hundred. A busy
# machine makes it slower, never failed. A prompt that cannot be made ends the run (exit 1)
# with a line naming the prompt, the program and the program's own words, and no
# "prompt.ver"; a stop (Ctrl-C, SIGTERM) ends every program it started before it returns.
set -euo pipefail

usage() { echo "usage: $0 DIR [--law alaw|ulaw] [NUMBERS ...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
dir=$1
shift
law=ulaw
ranges=()
while [ $# -gt 0 ]; do
  case "$1" in
    --law) [ $# -ge 2 ] || usage; law=$2; shift ;;
    [0-9]*) ranges+=("$1") ;;
    *) usage ;;
  esac
  shift
done
case "$law" in
  alaw) encoding=a-law; codec=CODEC_ALAW ;;
  ulaw) encoding=u-law; codec=CODEC_ULAW ;;
  *) usage ;;
esac
[ ${#ranges[@]} -gt 0 ] || ranges=(1-999)
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

# The texts of the English set; the spoken wording of display texts such as "AM".
declare -A text=(
  [3]="that number is invalid" [10]="enter station number and password" [19]="you have"
  [27]="wake-up time" [29]="forwarded to station" [30]="forwarded to speed bin number"
  [31]="queued CO" [33]="class of service" [53]="star" [56]="pound" [62]="IP address"
  [63]="MAC address" [83]="zero" [84]="oh" [112]="hundred" [113]="thousand" [126]="A M"
  [127]="P M" [128]="extension" [129]="message" [130]="messages" [131]="the time is"
  [132]="the date is" [133]="the extension is" [135]="no messages" [136]="new" [137]="save"
  [138]="dot" [168]="thirtieth" [196]="your call is number" [197]="in queue"
  [209]="Forwarded to" [210]="Forwarded to ICR" [211]="Forwarded to Hunt Group"
  [212]="The user is not available right now"
  [213]="The user is at lunch and will return at"
  [214]="The user is on vacation and will return on"
  [215]="The user is out of the office and will return at"
  [216]="The user is out of the office and will return on"
  [217]="The user is out of the office" [218]="Please call" [219]="Please call Station"
  [220]="The user is in a meeting and will return at" [221]="The user is at home."
  [222]="The user is at branch office." [255]="enter password" [264]="press"
  [269]="in location" [271]="Message has been forwarded to" [277]="urgent"
  [284]="enter system greeting number" [292]="Mailbox" [296]="message for"
  [297]="was listened to on" [309]="Enter slot number"
)
words() { local n=$1; shift; for w in "$@"; do text[$n]=$w; n=$((n + 1)); done; }
words 85 one two three four five six seven eight nine
words 94 ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen
words 104 twenty thirty forty fifty sixty seventy eighty ninety
words 114 January February March April May June July August September October November December
words 139 A B C D E F
words 148 first second third fourth fifth sixth seventh eighth ninth tenth eleventh twelfth \
  thirteenth fourteenth fifteenth sixteenth seventeenth eighteenth nineteenth twentieth

numbers=()
for r in "${ranges[@]}"; do
  lo=${r%-*}
  hi=${r#*-}
  { [[ $lo =~ ^[0-9]+$ ]] && [[ $hi =~ ^[0-9]+$ ]] && [ "$lo" -ge 1 ] && [ "$hi" -le 9999 ]; } || usage
  for ((n = lo; n <= hi; n++)); do numbers+=("$n"); done
done
total=${#numbers[@]}

mkdir -p "$dir"
rm -f -- "$dir/prompt.ver"  # written last: a set without it was not finished
tmp=$(mktemp -d)
: >"$tmp/done"  # a line per prompt made; there from the start, so a count never fails
# espeak-ng's sound library makes a runtime folder of its own even when it only writes a
# file: in $TMPDIR, linked from ~/.config, when no runtime folder is named. Ours is named,
# so that it goes with the rest.
export XDG_RUNTIME_DIR=$tmp
workers=()
# Each worker ends the program it runs and waits for it, so nothing writes into the
# temporary folder once it goes. The shell's own job list holds a worker whose start a
# stop interrupted before its number was kept; a second stop does not cut the wait short.
stop() {
  local pid
  trap '' INT TERM HUP
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
  wait
  rm -rf -- "$tmp"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Runs one program for prompt N in the background, so that a stop reaches it: a worker
# waits in the wait builtin, where its trap runs at once. A failure leaves the prompt,
# the program and its own words in failed.K and ends the worker.
run() {
  local n=$1 rc=0
  shift
  "$@" 2>"$tmp/err.$k" &
  wait $! || rc=$?
  # espeak-ng says "Can't write to" and still exits 0: what it wrote tells.
  if [ "$rc" -eq 0 ] && [ "$1" = espeak-ng ] && [ ! -s "$tmp/$k.wav" ]; then rc=none; fi
  [ "$rc" != 0 ] || return 0
  case "$rc" in
    none) rc="it wrote no voice" ;;
    *) [ "$rc" -gt 128 ] && rc="signal $((rc - 128))" || rc="exit $rc" ;;
  esac
  { echo "mkprompts: prompt $n (\"${text[$n]:-prompt $n}\"): $1 failed ($rc)"
    sed 's/^/  /' "$tmp/err.$k"; } >"$tmp/failed.$k"
  exit 1
}

# One worker per core, each speaking every jobs-th prompt: the two programs per prompt
# are what takes the time.
speak() {
  local k=$1 n i
  trap 'kill $(jobs -p) 2>/dev/null || true; wait; exit 143' TERM INT HUP
  for ((i = k; i < total; i += jobs)); do
    n=${numbers[$i]}
    rm -f -- "$tmp/$k.wav"
    run "$n" espeak-ng -w "$tmp/$k.wav" "${text[$n]:-prompt $n}"
    run "$n" sox "$tmp/$k.wav" -r 8000 -c 1 -t raw -e "$encoding" -b 8 "$dir/$n.ppt"
    echo >>"$tmp/done"
  done
}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
[ "$jobs" -le "$total" ] || jobs=$total
for ((k = 0; k < jobs; k++)); do
  speak "$k" &
  workers+=($!)
done
made() { wc -l <"$tmp/done" 2>/dev/null || echo 0; }
failures() {
  local f
  for f in "$tmp"/failed.*; do [ ! -e "$f" ] || cat -- "$f"; done
}
# A slow machine makes this loop longer, never shorter: it ends when every worker has
# ended, or at the first failure.
shown=0
while :; do
  running=0
  for pid in "${workers[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  [ "$running" = 1 ] || break
  [ -z "$(failures)" ] || break
  sleep 1
  count=$(made)
  if [ $((count / 100)) -gt $((shown / 100)) ]; then
    echo "mkprompts: $count of $total prompts spoken"
    shown=$count
  fi
done
why=$(failures)
if [ -n "$why" ]; then
  echo "$why" >&2
  echo "mkprompts: the set in $dir is not finished" >&2
  exit 1
fi
for k in "${!workers[@]}"; do
  rc=0
  wait "${workers[$k]}" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "mkprompts: worker $k ended with status $rc before its prompts were made" >&2
    exit 1
  fi
done
workers=()
count=$(made)
if [ "$count" -ne "$total" ]; then
  echo "mkprompts: $count of $total prompts were made" >&2
  exit 1
fi
# Character 5 of the version is shown as '-'; the board reports characters 6-9.
printf '%s' "$codec" >"$dir/codec.info"
printf 'QVTTS-0100' >"$dir/prompt.ver"
echo "mkprompts: $count prompts, $codec in $dir"
