#!/usr/bin/env bash
# Peak resident memory (kB, GNU time's %M) of three runs of the binary in a
# sandbox: a start that change detection skips, `service firewall start`
# with the large configuration of bench_firewall.cpp, and the boot stage
# init_start on the fixture board after the stages before it. An ARM build
# runs through the kernel's binfmt_misc entry for qemu-arm, and then the
# figure is the emulator's, guest and emulator together.
#
#   bench/rss.sh <build-dir>
set -euo pipefail
bin=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x /usr/bin/time ] || { echo "rss: /usr/bin/time (package time) is not installed"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-rss.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QUENLIT_ROOT

peak() {  # label, then the command line
  local label=$1
  shift
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || true
  printf '%-40s %8s kB\n' "$label" "$(tail -1 "$work/peak")"
}

# Skipped start: one real start records the watched settings; the daemon
# then "runs".
QUENLIT_ROOT=$work/skip
mkdir -p "$QUENLIT_ROOT/proc-table"
"$bin/service" telnetd start >/dev/null 2>&1
echo 100 >"$QUENLIT_ROOT/proc-table/telnetd"
peak "service telnetd start (skipped)" "$bin/service" telnetd start

# The large firewall: 1,000 port-range forwards, 200 port forwards, 200
# one-to-one translations, 20 restriction groups of 50 addresses.
QUENLIT_ROOT=$work/fw
mkdir -p "$QUENLIT_ROOT/tmp" "$QUENLIT_ROOT/proc-table"
for i in eth0 eth1 br0; do mkdir -p "$QUENLIT_ROOT/sys/class/net/$i"; done
"$bin/service" defaults start >/dev/null 2>&1
fp="" fs="" fi=""
for i in $(seq 0 999); do fp+="fp$i:on:both:$((1000 + i * 3 % 60000)):$((1000 + i * 3 % 60000))>$((1 + i % 250)) "; done
for i in $(seq 0 199); do
  fs+="fs$i:on:tcp:$((1000 + i * 3 % 60000))>192.168.1.$((1 + i % 250)):80 "
  fi+="fi$i:on:203.0.113.$((1 + i % 250)):192.168.1.$((1 + i % 250)) "
done
settings=(wan_proto=static wan_ifname=eth1 wan_ipaddr=198.51.100.2 wan_netmask=255.255.255.0
  "forward_port=${fp% }" "forward_spec=${fs% }" "forward_ip=${fi% }")
for g in $(seq 1 20); do
  ips=""
  for a in $(seq 0 49); do ips+="$((1 + (a * 7 + g) % 250)) "; done
  settings+=("filter_rule$g=\$STAT:1\$NAME:g$g\$DENY:1\$\$" "filter_ip_grp$g=$ips")
done
printf '%s\n' "${settings[@]}" >"$work/large.nv"
"$bin/nvram" import "$work/large.nv" >/dev/null
peak "service firewall start (large)" "$bin/service" firewall start
printf '%-40s %8s bytes\n' "  its rule file" "$(wc -c <"$QUENLIT_ROOT/tmp/.ipt")"

# A boot stage: init_start after devinit, sysinit and post_sysinit.
QUENLIT_ROOT=$work/boot
mkdir -p "$QUENLIT_ROOT"
"$here/scripts/make-board.sh" "$QUENLIT_ROOT" "$bin"
for stage in devinit sysinit post_sysinit; do "$bin/service" "$stage" start >/dev/null 2>&1; done
peak "service init_start start (boot stage)" "$bin/service" init_start start
