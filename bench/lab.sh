#!/usr/bin/env bash
# The lab's figures (docs/lab.md, docs/architecture.md): the large firewall
# configuration's `service firewall start` against iptables-restore of the
# same file in the same run, and the bound event's work from a DHCP lease
# to WAN up. The lab needs root; without it the script says so.
build=${1:-build}
out=$(bash "$(dirname "$0")/../tests/lab/lab.sh" "$build" 2>&1)
status=$?
if [ "$status" = 77 ]; then
  echo "lab figures: skipped: $out"
  exit 0
fi
grep "figure:" <<<"$out" | sed 's/^ *\(ok: \)\{0,1\}//'
[ "$status" = 0 ] || { echo "lab figures: the lab failed:"; grep -E "^(==|FAILED)" <<<"$out" | tail -3; exit 1; }
