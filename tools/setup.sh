#!/usr/bin/env bash
# Installs what the board's build, tests and peers need on a Debian machine, only when
# something is missing. Needs root (or sudo) to install.
#   tools/setup.sh         what building and testing need
#   tools/setup.sh --run   and the programs a person attaches to a running board with
#                          (serial terminals, a TCP client)
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev
  zlib1g-dev libssl-dev openssl
  clang libclang-rt-14-dev lld
  dnsmasq-base
  curl busybox wrk
  espeak-ng sox
  dosfstools mtools
  tftpd-hpa tftp-hpa
  python3-aiosmtpd python3-pyftpdlib
  chromium chromium-driver python3-selenium
)
case "${1:-}" in
  "") ;;
  --run) packages+=(picocom screen netcat-openbsd) ;;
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
echo "tftpd-hpa tftpd-hpa/address string 127.0.0.1:69" | $sudo debconf-set-selections
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
[ -n "$own_policy" ] && $sudo rm -f "$policy"
if [ -x /etc/init.d/tftpd-hpa ]; then
  $sudo update-rc.d tftpd-hpa disable >/dev/null 2>&1 || true
  [ -f /run/tftpd-hpa.pid ] && $sudo /etc/init.d/tftpd-hpa stop >/dev/null 2>&1 || true
fi
