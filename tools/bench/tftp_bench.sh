#!/usr/bin/env bash
# Times the board's TFTP client against tftp-hpa's tftp, both fetching the same 4 MiB file
# from the same in.tftpd on loopback (run as root: in.tftpd binds port 69).
#   tools/bench/tftp_bench.sh [RUNS, default 10]      after tools/build.sh plain
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-10}
work=$(mktemp -d /tmp/nolb-tftp-bench-XXXXXX)
chmod 755 "$work"
mkdir "$work/srv" "$work/root"
chmod 755 "$work/srv"
head -c 4194304 /dev/urandom > "$work/srv/img"
chmod 644 "$work/srv/img"
addr=$(build/tools/tftp_fetch --root "$work/root" --address)
/usr/sbin/in.tftpd -L -a "$addr:69" -s "$work/srv" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
# The fetches start once the server's socket is bound (/proc/net/udp lists it, address and
# port in hex), however long a busy machine takes to get it there.
IFS=. read -r a b c d <<<"$addr"
bound=$(printf ' (%02X%02X%02X%02X|%02X%02X%02X%02X):0045 ' "$d" "$c" "$b" "$a" "$a" "$b" "$c" "$d")
until grep -qE "$bound" /proc/net/udp; do
  kill -0 "$server" 2>/dev/null || { echo "tftp_bench: in.tftpd ended before it listened on $addr:69" >&2; exit 1; }
  sleep 0.05
done
build/tools/tftp_fetch --root "$work/root" img "$work/a" && cmp "$work/a" "$work/srv/img"
tftp -m binary "$addr" -c get img "$work/b" && cmp "$work/b" "$work/srv/img"
# Each command RUNS times, alternating, timed here (coreutils' date): the median and the
# fastest run of each, in milliseconds.
board=() peer=()
ms_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
for ((i = 0; i < runs; i++)); do
  board+=("$(ms_of build/tools/tftp_fetch --root "$work/root" img "$work/a")")
  peer+=("$(ms_of tftp -m binary "$addr" -c get img "$work/b")")
done
summary() {
  local name=$1; shift
  local sorted
  sorted=($(printf '%s\n' "$@" | sort -n))
  printf '%-22s median %5d ms, fastest %5d ms (%d runs)\n' "$name" "${sorted[$(((${#sorted[@]} - 1) / 2))]}" \
    "${sorted[0]}" "${#sorted[@]}"
}
summary "board's TFTP client" "${board[@]}"
summary "tftp-hpa's tftp" "${peer[@]}"
