#!/usr/bin/env bash
# Writes a demo config.ini whose four modules (addresses 1-4) sit on the
# simulated bus at LAN:127.0.0.1:PORT. The calibration matches the simulated
# device's own (a value reads as raw / 100).
# usage: write-demo-config.sh PATH PORT
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PATH PORT" >&2
  exit 2
fi
path=$1
port=$2
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "$0: PORT must be a number from 1 to 65535: $port" >&2
  exit 2
fi

# Plot colours as 0x00BBGGRR values: red, lime, aqua, yellow.
colors=(255 65280 16776960 65535)

mkdir -p "$(dirname "$path")"
tmp=$(mktemp "$path.XXXXXX")
trap 'rm -f "$tmp"' EXIT
chmod 644 "$tmp"
{
  printf '[Common]\n'
  printf 'Modules count=4\n'
  printf 'SearchHost=127.0.0.1\n'
  printf 'SearchPort=%s\n' "$port"
  printf 'RemoveTaskBar=0\n'
  printf 'StretchOnAllScreens=0\n'
  for n in 1 2 3 4; do
    printf '\n[UserConf %d]\n' "$n"
    for key in K1Ic K1Id K1U K1Add; do printf '%s=10000\n' "$key"; done
    for key in BIc BId BU BAdd; do printf '%s=0\n' "$key"; done
    for key in DIc DId DU DAdd; do printf '%s=6\n' "$key"; done
    printf '\n[Connection%d]\n' "$n"
    printf 'ConnectString=LAN:127.0.0.1:%s\n' "$port"
    printf 'address=%d\n' "$n"
    printf '\n[Interface%d]\n' "$n"
    printf 'GraphColor=%d\n' "${colors[$((n - 1))]}"
  done
} >"$tmp"
mv "$tmp" "$path"
trap - EXIT
