#!/usr/bin/env bash
# Boots a virtual router in a fresh sandbox directory on factory settings
# and shows what it produced: the trace of each boot stage, the files the
# boot wrote and the settings that differ from the factory defaults. The
# directory is left for the user to read.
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
# The WAN's DHCP client: a fake that stands for udhcpc. Once the boot is
# over it reports a lease through the event script it was given (-s), as
# the real client does, so the run goes on to a WAN that is up.
cat >"$root/bin/udhcpc" <<FAKE
#!/usr/bin/env bash
script=/tmp/udhcpc pidfile=/var/run/udhcpc.pid iface=
while [ \$# -gt 0 ]; do
  case \$1 in -s) script=\$2; shift ;; -p) pidfile=\$2; shift ;; -i) iface=\$2; shift ;; esac
  shift
done
r=\$QUENLIT_ROOT
mkdir -p "\$r/var/run" "\$r/proc-table"
echo \$\$ >"\$r\$pidfile"
echo \$\$ >"\$r/proc-table/udhcpc"
(
  for _ in \$(seq 200); do [ -e "\$r/.boot-done" ] && break; sleep 0.05; done
  [ -e "\$r/.boot-done" ] || exit 0
  interface=\$iface ip=203.0.113.10 subnet=255.255.255.0 router=203.0.113.1 \\
    dns="198.51.100.53 198.51.100.54" domain=isp.example lease=86400 \\
    bash -c 'exec -a "\$0" "\$1" bound' "\$script" "$bin/service" >"\$r/.lease-out" 2>&1
  touch "\$r/.lease-done"
) </dev/null >/dev/null 2>&1 &
FAKE
chmod 755 "$root/bin/udhcpc"
# Settings of the owner's on top of the factory ones (SETTINGS=file, in the
# `nvram import` form), as a router that was configured before this boot.
if [ -n "${SETTINGS:-}" ]; then
  "$bin/service" defaults start >/dev/null 2>&1
  "$bin/nvram" import "$SETTINGS" >/dev/null
  "$bin/nvram" commit >/dev/null
  echo "== settings from $SETTINGS"
fi
touch "$root/.boot-start"
sleep 0.01

# Factory defaults, for the comparison at the end: a reset in a scratch
# sandbox of its own.
factory=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-factory.XXXXXX")
QUENLIT_ROOT=$factory "$bin/service" defaults start 2>/dev/null
QUENLIT_ROOT=$factory "$bin/nvram" export - >"$root/.factory.nv"
rm -rf "$factory"

echo "== virtual router in $root"
echo

# ---- boot ----------------------------------------------------------------
now_ms() { date +%s%3N; }
lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
summarise() {  # first-line last-line
  local from=$1 to=$2
  sed -n "${from},${to}p" "$root/trace" >"$root/.stage"
  echo "   effects by kind:" \
    "$(awk '{print $1}' "$root/.stage" | sort | uniq -c | sort -rn |
      awk '{printf "%s %s, ", $2, $1}' | sed 's/, $//')"
  # Commands grouped by program; long runs (the driver probe) shortened.
  awk '$1 == "exec" || $1 == "shell"' "$root/.stage" >"$root/.cmds"
  if [ -s "$root/.cmds" ]; then
    echo "   commands ($(wc -l <"$root/.cmds")):"
    awk '{ prog = ($1 == "shell") ? "(shell)" : $2; n[prog]++
           if (n[prog] <= 4) print "     " $0
           else if (n[prog] == 5) more[prog] = 1 }
         END { for (p in n) if (n[p] > 4) printf "     ... %d more of %s\n", n[p] - 4, p }' \
      "$root/.cmds"
  fi
  return 0
}

total_start=$(now_ms)
for stage in $stages; do
  before=$(($(lines "$root/trace") + 1))
  t0=$(now_ms)
  status=0
  "$bin/service" "$stage" start 2>"$root/.stderr" || status=$?
  t1=$(now_ms)
  after=$(lines "$root/trace")
  echo "== $stage: status $status, $((t1 - t0)) ms, $((after - before + 1)) trace lines"
  if [ -s "$root/.stderr" ]; then
    echo "   standard error:"
    sed 's/^/     /' "$root/.stderr"
  fi
  summarise "$before" "$after"
  echo
done
# The lease of the fake client arrives once the boot is over.
if [ "$("$bin/nvram" get wan_proto)" = dhcp ] || [ -e "$root/var/run/udhcpc.pid" ]; then
  before=$(($(lines "$root/trace") + 1))
  t0=$(now_ms)
  touch "$root/.boot-done"
  for _ in $(seq 200); do [ -e "$root/.lease-done" ] && break; sleep 0.05; done
  t1=$(now_ms)
  after=$(lines "$root/trace")
  echo "== /tmp/udhcpc bound (the fake client's lease): $((t1 - t0)) ms," \
    "$((after - before + 1)) trace lines"
  [ -s "$root/.lease-out" ] && sed 's/^/     /' "$root/.lease-out"
  summarise "$before" "$after"
  echo "   WAN: wanup=$("$bin/nvram" get wanup) wan_ipaddr=$("$bin/nvram" get wan_ipaddr)" \
    "wan_gateway=$("$bin/nvram" get wan_gateway) wan_get_dns=$("$bin/nvram" get wan_get_dns)"
  echo
fi
total_end=$(now_ms)
echo "== boot took $((total_end - total_start)) ms," \
  "$(grep -c '^exec ' "$root/trace") commands, $(wc -l <"$root/trace") trace lines"
echo

# ---- what it produced ----------------------------------------------------
echo "== files written by the boot"
(cd "$root" && find . -type f -newer .boot-start ! -name trace ! -path './.*' \
  ! -path './tmp/nvram/*' | sort | while read -r f; do
  printf '   %-48s %6s bytes\n' "${f#.}" "$(wc -c <"$f")"
done)
# The account file holds the administrator's password hash: its users are
# shown, the hash is not.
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
show_file /tmp/loginprompt
show_file /tmp/resolv.conf
show_file /tmp/etc/passwd
echo

echo "== settings that differ from the factory defaults"
# Secrets (the program's own list of them) only as changed.
"$bin/nvram" diff "$root/.factory.nv" | sed 's/^/   /'
rm -f "$root/.stage" "$root/.cmds" "$root/.stderr" "$root/.lease-out"
echo
echo "== the trace is $root/trace; the sandbox stays in $root"
