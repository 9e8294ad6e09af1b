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
sleep 0.5
build/tools/tftp_fetch --root "$work/root" img "$work/a" && cmp "$work/a" "$work/srv/img"
tftp -m binary "$addr" -c get img "$work/b" && cmp "$work/b" "$work/srv/img"
farm-bench -n "$runs" --timeout 600 --vs "tftp -m binary $addr -c get img $work/b" -- \
  build/tools/tftp_fetch --root "$work/root" img "$work/a"
