#!/usr/bin/env bash
# Stand-ins of the WAN's peer daemons in a sandbox root's bin/, so that a
# virtual router's WAN comes up as a real one does:
#   scripts/wan-standins.sh <root> <build-dir>
# `make run` and the tests install the same ones.
#
# - udhcpc reports a lease through the event script it was given (-s).
# - pppd reads its options file, makes its ppp unit in the sandbox's
#   kernel (through `sandbox-kernel`, the seam's model of the kernel, so
#   the kernel's refusals hold), and runs /tmp/ppp/ip-up with the
#   arguments and environment pppd gives it. A pty line (PPTP) runs the
#   pptp stand-in first; on-demand links have their unit at once, as pppd
#   makes it before it dials.
# - pptp stands for the PPTP client pppd runs as its pty.
# - xl2tpd opens its control pipe and, on a connect request ("c <lac>"),
#   runs pppd with the section's pppoptfile, as the real daemon does.
#
# Addresses come from the documentation ranges (RFC 5737): a DHCP lease
# 203.0.113.10/24 via 203.0.113.1, a PPP link 192.0.2.10 to 192.0.2.1,
# name servers 198.51.100.53 and .54.
#
# Each reports once the boot is over (the runner touches $root/.boot-done).
# While a report is outstanding, $root/.pending/ holds a file for it, and
# what the event printed is appended to $root/.events.out; a runner waits
# for .pending/ to empty. A report never waits more than ten seconds.
set -euo pipefail
root=$1
bin=$(cd "$2" && pwd)
mkdir -p "$root/bin"

# What every stand-in shares: the program behind the event links and the
# wait for the end of the boot.
common() {
  printf '#!/usr/bin/env bash\nsvc=%q\n' "$bin/service"
  cat <<'COMMON'
r=$QUENLIT_ROOT
mkdir -p "$r/var/run" "$r/proc-table" "$r/.pending"
after_boot() {  # waits for the end of the boot: false when it never came
  for _ in $(seq 200); do [ -e "$r/.boot-done" ] && return 0; sleep 0.05; done
  return 1
}
pending() { : >"$r/.pending/$1"; }
settled() { rm -f "$r/.pending/$1"; }
COMMON
}

# ---- udhcpc ------------------------------------------------------------
{
  common
  cat <<'FAKE'
script=/tmp/udhcpc pidfile=/var/run/udhcpc.pid iface=
while [ $# -gt 0 ]; do
  case $1 in -s) script=$2; shift ;; -p) pidfile=$2; shift ;; -i) iface=$2; shift ;; esac
  shift
done
echo $$ >"$r$pidfile"
echo $$ >"$r/proc-table/udhcpc"
tag=udhcpc.$$
pending "$tag"
(
  if after_boot; then
    interface=$iface ip=203.0.113.10 subnet=255.255.255.0 router=203.0.113.1 \
      dns="198.51.100.53 198.51.100.54" domain=isp.example lease=86400 \
      bash -c 'exec -a "$0" "$1" bound' "$script" "$svc" >>"$r/.events.out" 2>&1 || true
  fi
  settled "$tag"
) </dev/null >/dev/null 2>&1 &
FAKE
} >"$root/bin/udhcpc"

# ---- pppd --------------------------------------------------------------
{
  common
  cat <<'FAKE'
# Options from the command line and the files it names (router paths),
# one word or a quoted phrase each, as pppd reads them.
opts=()
read_options() {  # router-path
  local f=$r$1 line
  [ -f "$f" ] || { echo "pppd: $1: no such file" >&2; exit 1; }
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=${line#"${line%%[![:space:]]*}"}
    [ -n "$line" ] || continue
    case $line in
      pty\ *) opts+=(pty "$(printf '%s' "${line#pty }" | sed "s/^'\(.*\)'\$/\1/; s/^\"\(.*\)\"\$/\1/")") ;;
      *) read -ra w <<<"$line"; opts+=("${w[@]}") ;;
    esac
  done <"$f"
}
while [ $# -gt 0 ]; do
  case $1 in
    file) read_options "$2"; shift ;;
    *) opts+=("$1") ;;
  esac
  shift
done
unit=0 ifname= demand=0 defaultroute=0 peerdns=0 pty= nic= ipparam= local= remote=
for ((i = 0; i < ${#opts[@]}; i++)); do
  o=${opts[i]} v=${opts[i+1]:-}
  case $o in
    unit) unit=$v; i=$((i + 1)) ;;
    ifname) ifname=$v; i=$((i + 1)) ;;
    ipparam) ipparam=$v; i=$((i + 1)) ;;
    pty) pty=$v; i=$((i + 1)) ;;
    demand) demand=1 ;;
    defaultroute) defaultroute=1 ;;
    usepeerdns) peerdns=1 ;;
    nic-*) nic=${o#nic-} ;;
    [0-9]*.*:[0-9]*.*) local=${o%%:*} remote=${o#*:} ;;
  esac
done
case $unit in '' | *[!0-9]*) echo "pppd: unit $unit: not a number" >&2; exit 1 ;; esac
ifname=${ifname:-ppp$unit}
# The PPPoE plugin needs its Ethernet interface, as the real one does.
if [ -n "$nic" ] && [ ! -d "$r/sys/class/net/$nic" ]; then
  echo "pppd: interface $nic does not exist" >&2
  exit 1
fi
kernel() { (exec -a sandbox-kernel "$svc" "$@"); }
echo $$ >"$r/proc-table/pppd"
echo $$ >"$r/var/run/$ifname.pid"
# On demand, the unit stands before the link is dialled, with the
# placeholder addresses of the options.
if [ "$demand" = 1 ]; then
  kernel ip link add "$ifname" type ppp
  if [ -n "$local" ]; then
    kernel ifconfig "$ifname" "$local" netmask 255.255.255.255 pointopoint "${remote:-10.112.112.113}"
  fi
fi
tag=pppd.$$
pending "$tag"
(
  if after_boot; then
    # The pty program (PPTP: the pptp client), a stand-in of bin/ like this
    # one, run with its words, never through a shell.
    ok=1
    if [ -n "$pty" ]; then
      set -f
      read -ra words <<<"$pty"
      set +f
      prog=${words[0]##*/}
      if [ -x "$r/bin/$prog" ]; then
        "$r/bin/$prog" "${words[@]:1}" || ok=0
      else
        echo "pppd: pty program $prog: not found" >&2
        ok=0
      fi
    fi
    if [ "$ok" = 1 ]; then
      lip=192.0.2.10 rip=192.0.2.1
      [ -d "$r/sys/class/net/$ifname" ] || kernel ip link add "$ifname" type ppp
      kernel ifconfig "$ifname" "$lip" netmask 255.255.255.255 pointopoint "$rip" up
      if [ "$defaultroute" = 1 ] && ! grep -q '^default' "$r/proc-table/routes" 2>/dev/null; then
        kernel ip route add default dev "$ifname"
      fi
      # ip-up, as pppd runs it: the link's words as arguments and its
      # facts in the environment, nothing else of pppd's own.
      if [ -e "$r/tmp/ppp/ip-up" ] || [ -L "$r/tmp/ppp/ip-up" ]; then
        dev=${nic:-/dev/pts/0}
        env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin QUENLIT_ROOT="$r" IFNAME="$ifname"
          DEVICE="$dev" SPEED=0 IPLOCAL="$lip" IPREMOTE="$rip" PEERNAME=isp
          LINKNAME="$ifname" PPPLOGNAME=root ORIG_UID=0 PPPD_PID=$$)
        [ -n "$ipparam" ] && env+=(IPPARAM="$ipparam")
        [ "$peerdns" = 1 ] && env+=(USEPEERDNS=1 DNS1=198.51.100.53 DNS2=198.51.100.54)
        env -i "${env[@]}" bash -c 'exec -a /tmp/ppp/ip-up "$0" "$@"' "$svc" \
          "$ifname" "$dev" 0 "$lip" "$rip" "$ipparam" >>"$r/.events.out" 2>&1 || true
      fi
    fi
  fi
  settled "$tag"
) </dev/null >/dev/null 2>&1 &
FAKE
} >"$root/bin/pppd"

# ---- pptp --------------------------------------------------------------
{
  common
  cat <<'FAKE'
# pptp <server> [--localbind a] [--nolaunchpppd] [--nobuffer] [--sync]: the
# tunnel to the server stands; the server must be one the router can name.
server=${1:-}
[ -n "$server" ] || { echo "pptp: no server" >&2; exit 1; }
echo $$ >"$r/proc-table/pptp"
FAKE
} >"$root/bin/pptp"

# ---- xl2tpd ------------------------------------------------------------
{
  common
  cat <<'FAKE'
conf=/etc/xl2tpd/xl2tpd.conf
while [ $# -gt 0 ]; do
  case $1 in -c) conf=$2; shift ;; esac
  shift
done
[ -f "$r$conf" ] || conf=/tmp/xl2tpd/xl2tpd.conf
mkdir -p "$r/var/run/xl2tpd"
fifo=$r/var/run/xl2tpd/l2tp-control
rm -f "$fifo"
mkfifo -m 600 "$fifo"
echo $$ >"$r/proc-table/xl2tpd"
echo $$ >"$r/var/run/xl2tpd.pid"
# The pipe is open for reading before this returns, so the router's
# connect request, written right after the start, finds a reader.
exec 3<>"$fifo"
tag=xl2tpd.$$
pending "$tag"
(
  # One request: "c <lac>" dials the section [lac <lac>] of the file. A
  # link dialled on demand sends none: once the boot is over and the pipe
  # is quiet, the wait ends.
  req=
  for _ in $(seq 50); do
    IFS= read -r -t 0.2 req <&3 && break
    req=
    [ -e "$r/.boot-done" ] && break
  done
  if [ "${req%% *}" = c ]; then
    lac=${req#c }
    section() {  # key: its value in the section [lac <lac>]
      awk -v want="[lac $lac]" -v key="$1" '
        /^\[/ { in_lac = ($0 == want); next }
        in_lac && $1 == key { print $3; exit }' "$r$conf"
    }
    optfile=$(section pppoptfile)
    if [ -n "$optfile" ]; then
      "$r/bin/pppd" passive nodetach : file "$optfile" ipparam "$(section lns)" \
        >>"$r/.events.out" 2>&1 || true
    fi
  fi
  settled "$tag"
) </dev/null >/dev/null 2>&1 &
exec 3<&-
FAKE
} >"$root/bin/xl2tpd"

chmod 755 "$root/bin/udhcpc" "$root/bin/pppd" "$root/bin/pptp" "$root/bin/xl2tpd"
