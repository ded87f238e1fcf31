#!/usr/bin/env bash
# Boots a virtual router in a fresh sandbox directory on factory settings
# and shows the report of what it produced (the program `preview`,
# docs/preview.md): problems first, the topology, what the WAN reaches, the
# daemons, the settings that differ from the factory defaults, the files
# written. The directory is left for the user to read: the trace, the
# report as text, JSON and HTML, and the topology as a picture.
#
#   [SETTINGS=file.nv] scripts/run-router.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-router.XXXXXX")
export QUENLIT_ROOT=$root
stages="devinit sysinit post_sysinit init_start"

# ---- the board -----------------------------------------------------------
"$(dirname "$0")/make-board.sh" "$root" "$bin"
# The WAN's peer daemons (DHCP client, pppd, pptp, xl2tpd): stand-ins that
# report a lease or a PPP link once the boot is over, as the real ones do,
# so the run goes on to a WAN that is up.
"$(dirname "$0")/wan-standins.sh" "$root" "$bin"
# Settings of the owner's on top of the factory ones (SETTINGS=file, in the
# `nvram import` form), as a router that was configured before this boot.
if [ -n "${SETTINGS:-}" ]; then
  "$bin/service" defaults start >/dev/null 2>&1
  "$bin/nvram" import "$SETTINGS" >/dev/null
  "$bin/nvram" commit >/dev/null
  echo "== settings from $SETTINGS"
fi
# The mark of what the boot writes: a file's time is kept only to the
# clock's tick, so the mark stands a tick clear of what came before and of
# what comes after it.
sleep 0.01
touch "$root/.boot-start"
sleep 0.01

# Factory defaults, for the comparison at the end: a reset in a scratch
# sandbox of its own.
factory=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-factory.XXXXXX")
QUENLIT_ROOT=$factory "$bin/service" defaults start 2>/dev/null
QUENLIT_ROOT=$factory "$bin/nvram" export - >"$root/.factory.nv"
rm -rf "$factory"
# The report reads which settings a service knows from the program's own
# names; it reads only inside the sandbox, so it gets a copy.
cp "$bin/service" "$root/.service"

echo "== virtual router in $root"

# ---- boot ----------------------------------------------------------------
# Each stage's lines of the trace go to .stages for the report:
#   <first> <last> <status> <ms> <name>
now_ms() { date +%s%3N; }
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
: >"$root/.stages"
: >"$root/boot-stderr"
stage_done() {  # name first status t0 t1
  local after
  after=$(lines "$root/trace")
  echo "$2 $after $3 $(($5 - $4)) $1" >>"$root/.stages"
  echo "== $1: status $3, $(($5 - $4)) ms, $((after - $2 + 1)) trace lines"
}
for stage in $stages; do
  before=$(($(lines "$root/trace") + 1))
  t0=$(now_ms)
  status=0
  # The boot's progress lines on standard error are kept, not shown.
  { echo "-- $stage"; "$bin/service" "$stage" start 2>&1 >/dev/null || status=$?; } >>"$root/boot-stderr"
  stage_done "$stage" "$before" "$status" "$t0" "$(now_ms)"
done
# The lease or the PPP link of the stand-ins arrives once the boot is over.
if [ -n "$(ls -A "$root/.pending" 2>/dev/null)" ]; then
  before=$(($(lines "$root/trace") + 1))
  t0=$(now_ms)
  touch "$root/.boot-done"
  for _ in $(seq 300); do [ -z "$(ls -A "$root/.pending")" ] && break; sleep 0.05; done
  [ -s "$root/.events.out" ] && { echo "-- the WAN's link"; cat "$root/.events.out"; } >>"$root/boot-stderr"
  if [ -e "$root/var/run/udhcpc.pid" ] && [ ! -e "$root/proc-table/pppd" ]; then
    name="udhcpc bound"
  else
    name="ip-up"
  fi
  stage_done "$name" "$before" 0 "$t0" "$(now_ms)"
fi
rm -f "$root/.events.out"
echo

# ---- the report ----------------------------------------------------------
# The picture, the page and the JSON go into the sandbox beside the trace.
out=$root/preview
mkdir -p "$out"
"$bin/preview" --dot "$root" >"$out/topology.dot"
if command -v dot >/dev/null; then
  dot -Tsvg "$out/topology.dot" >"$out/topology.svg" || rm -f "$out/topology.svg"
fi
"$bin/preview" --json "$root" >"$out/report.json"
"$bin/preview" --html "$root" >"$out/report.html"
"$bin/preview" "$root" >"$out/report.txt"
sed '$d' "$out/report.txt"
# The login banner and the account file, whose password hash is not shown.
show_file() {  # router-path
  [ -f "$root$1" ] || return 0
  echo "   -- $1"
  if [ "$1" = /tmp/etc/passwd ]; then
    awk -F: -v OFS=: '$2 != "x" && $2 != "*" && $2 != "" { $2 = "(hash not shown)" }
                      { print "      " $0 }' "$root$1"
  else
    sed 's/^/      /' "$root$1"
  fi
}
echo "== login banner and accounts"
show_file /tmp/loginprompt
show_file /tmp/etc/passwd
echo
echo "== the report: $out/report.txt, report.json, report.html (a page for a browser)," \
  "topology.svg; the boot's standard error: $root/boot-stderr"
tail -n 1 "$out/report.txt"
