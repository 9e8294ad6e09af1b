#!/usr/bin/env bash
# Installs what the board needs on a Debian machine, only what is missing. Needs root (or
# sudo) to install.
#   tools/setup.sh --run   what a run of the board needs (tools/run-board.sh): the build of
#                          the board and its tools, the spoken prompts, the programs a
#                          person attaches with (serial terminals, a TCP client, curl) and
#                          the peers the README starts by hand
#   tools/setup.sh         that and what the tests need besides (tools/test.sh, CI)
set -euo pipefail

run_packages=(
  g++ cmake ninja-build pkg-config python3
  zlib1g-dev libssl-dev openssl
  espeak-ng sox
  picocom screen netcat-openbsd curl
  python3-aiosmtpd python3-pyftpdlib
)
# One package a line.
test_packages=(
  libgtest-dev
  libgmock-dev
  clang
  libclang-rt-14-dev
  dnsmasq-base
  busybox
  wrk
  dosfstools
  mtools
  tftpd-hpa
  tftp-hpa
  lld
  chromium
  chromium-driver
  python3-selenium
)
case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  --run) packages=("${run_packages[@]}") ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The TFTP server's package would start its own daemon on every address; the tests start
# in.tftpd themselves on loopback. Its address is set to loopback in case anything starts
# it, and no service may start while the packages install.
# A new machine may still be installing its own updates when this runs: every step waits
# for the package locks (up to 15 minutes) instead of failing at once.
wait_lock=(-o DPkg::Lock::Timeout=900 -o Acquire::Lock::Timeout=900)
tries=0
until echo "tftpd-hpa tftpd-hpa/address string 127.0.0.1:69" | $sudo debconf-set-selections 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -ge 180 ]; then
    echo "setup: debconf-set-selections failed for 15 minutes (its database locked?):" >&2
    echo "tftpd-hpa tftpd-hpa/address string 127.0.0.1:69" | $sudo debconf-set-selections
    exit 1
  fi
  sleep 5
done
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
  # Services stay held only while this runs, whatever ends it.
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get "${wait_lock[@]}" update -q
$sudo apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
[ -n "$own_policy" ] && $sudo rm -f "$policy" && trap - EXIT
if [ -x /etc/init.d/tftpd-hpa ]; then
  $sudo update-rc.d tftpd-hpa disable >/dev/null 2>&1 || true
  [ -f /run/tftpd-hpa.pid ] && $sudo /etc/init.d/tftpd-hpa stop >/dev/null 2>&1 || true
fi
