#!/usr/bin/env bash
# The lab router's commands: the router's BusyBox commands are Debian's
# busybox applets, and the firmware's own tools, which a stock system does
# not have, are the small stand-ins below. This file is the one place that
# lists them.
#   standins.sh <bin dir of the lab image>
#
# stand-in            what the firmware's program does    what the stand-in does
# insmod rmmod        load and unload kernel modules      nothing: the lab never
# modprobe lsmod                                          touches the host's kernel
# gratarp             gratuitous ARP on the LAN           nothing
# radio_timer wland   radio schedule and supervision       nothing (the lab has no radios)
# ledtool             blinks an indicator                 nothing
# wrtbwmon            traffic accounting                  nothing
# resetbutton         watches the reset button            sleeps until stopped
# watchdog            feeds the hardware watchdog         sleeps until stopped (never
#                                                         the host's /dev/watchdog)
# klogd               copies the kernel log               sleeps until stopped (the
#                                                         host's kernel log stays unread)
# ttraff process_monitor notifier nstxd wol iptqueue
#                     firmware daemons                    sleep until stopped
# syslogd             the system log (knows -Z)            BusyBox's syslogd without -Z
# httpd               the web administration server       BusyBox's httpd on the
#                                                         ports it is given, serving /www
# hotplug2.startup, preinit, postinit (in /etc)           nothing
# pppd pptp xl2tpd   the PPP links and tunnels           see below
set -eu
bin=$1
etc=$(dirname "$bin")/etc
not_here="busybox ip tc reboot halt poweroff init linuxrc watchdog hwclock insmod rmmod
modprobe depmod lsmod mdev swapon swapoff fsfreeze blkdiscard fdisk mke2fs mkswap mkdosfs
losetup klogd httpd syslogd setpriv nsenter unshare chroot switch_root pivot_root run-init"
for a in $(busybox --list); do
  case " $(echo $not_here) " in *" $a "*) continue ;; esac
  ln -sf /usr/bin/busybox "$bin/$a"
done

standin() {  # name body
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod 755 "$bin/$1"
}
for t in insmod rmmod modprobe lsmod gratarp ledtool wrtbwmon radio_timer wland; do standin "$t" "exit 0"; done
# A daemon that stays until it is stopped, under its own name, as the
# firmware's do (it detaches: the launch returns at once).
for d in resetbutton watchdog klogd ttraff process_monitor notifier nstxd wol iptqueue; do
  cat >"$bin/$d" <<'EOF'
#!/usr/bin/bash
[ "$1" = --run ] || { "$0" --run "$@" </dev/null >/dev/null 2>&1 & exit 0; }
exec -a "${0##*/}" /usr/bin/sleep infinity
EOF
  chmod 755 "$bin/$d"
done
# The web server: "httpd [-n] [-S] -p <port> [-m <port>]"; BusyBox's httpd
# under the name httpd, so the stop protocol finds it.
cat >"$bin/httpd" <<'EOF'
#!/usr/bin/bash
port=80
while [ $# -gt 0 ]; do
  case $1 in -p) port=$2; shift ;; esac
  shift
done
mkdir -p /tmp/www
echo "lab router" >/tmp/www/index.html
exec -a httpd /usr/bin/busybox -p "$port" -h /tmp/www
EOF
chmod 755 "$bin/httpd"
cat >"$bin/syslogd" <<'EOF'
#!/usr/bin/bash
args=()
for a; do [ "$a" = -Z ] || args+=("$a"); done
exec -a syslogd /usr/bin/busybox "${args[@]}"
EOF
chmod 755 "$bin/syslogd"
for f in hotplug2.startup preinit postinit; do
  printf '#!/bin/sh\nexit 0\n' >"$etc/$f"
  chmod 755 "$etc/$f"
done

# ---- the PPP links --------------------------------------------------------
# The lab's kernel has no PPP, so the link daemons are stand-ins that do
# what the router sees of them. The access concentrator's end of every
# link is in the provider's namespace (/etc/lab/isp.net, bound there by
# the lab), the addresses it hands out are in /etc/lab/ppp ("local remote
# dns"), and the tunnel servers answer on TCP 1723 (PPTP) and 1701 (L2TP)
# of the address their client dials.
#
# pppd     reads its command line and the options files it names (file,
#          plugin with nic-<if>, pty, unit, ifname, defaultroute,
#          usepeerdns, nodetach, persist); checks its carrier (the PPPoE
#          port is up, the pty command keeps running); makes <unit>'s
#          interface as a veth pair whose peer "<if>isp" is on the provider's
#          side; sets the addresses; runs /tmp/ppp/ip-up and, when it is
#          stopped or its carrier goes, /tmp/ppp/ip-down, with the arguments
#          and environment pppd gives them.
# pptp     the pty of pppd: keeps a TCP connection check to the server's
#          1723 every second, ends after three missed ones.
# xl2tpd   reads /tmp/xl2tpd/xl2tpd.conf, makes its control pipe; a
#          "c <lac>" request dials that section's lns (TCP 1701) and runs
#          pppd with its pppoptfile; checks the server every second, takes
#          the link down after three missed checks and dials again.
cat >"$bin/pppd" <<'EOF2'
#!/usr/bin/bash
set -u
log() { logger -t pppd -- "$*"; }
unit=0 ifn="" nic="" pty="" defroute=0 peerdns=0 nodetach=0 persist=0
word() { local w=$1; w=${w#\'}; w=${w%\'}; w=${w#\"}; w=${w%\"}; printf '%s' "$w"; }
opt() {  # the words of one option
  case $1 in
  file) [ $# -ge 2 ] && read_file "$(word "$2")" ;;
  unit) unit=$(word "${2:-0}") ;;
  ifname) ifn=$(word "${2:-}") ;;
  nic-*) nic=${1#nic-} ;;
  defaultroute) defroute=1 ;;
  usepeerdns) peerdns=1 ;;
  nodetach) nodetach=1 ;;
  persist) persist=1 ;;
  esac
}
read_file() {
  [ -r "$1" ] || { log "cannot read options file $1"; exit 1; }
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    '#'*) ;;
    pty\ *) pty=${line#pty }; pty=${pty#\'}; pty=${pty%\'} ;;
    # A password or a name is one quoted word; only the option matters here.
    *) read -r -a w <<<"$line"; [ ${#w[@]} -gt 0 ] && opt "${w[@]}" ;;
    esac
  done <"$1"
}
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in file|unit|ifname|user|password|plugin|mtu|mru|idle|ipparam) opt "$1" "${2:-}"; shift ;;
  *) opt "$1" ;; esac
  shift
done
if [ "$nodetach" = 0 ]; then
  setsid "$0" "${args[@]}" nodetach </dev/null >/dev/null 2>&1 &
  exit 0
fi
ifn=${ifn:-ppp$unit}
read -r local remote dns </etc/lab/ppp || { log "no address plan"; exit 1; }
ptypid="" up=0 t0=$SECONDS
scriptenv() {
  local e=(PATH=/sbin:/bin:/usr/sbin:/usr/bin IFNAME="$ifn" IPLOCAL="$local" IPREMOTE="$remote"
    PPPD_PID=$$ PPPLOGNAME=root ORIG_UID=0 DEVICE="${nic:-/dev/pts/0}" SPEED=115200)
  [ "$peerdns" = 1 ] && e+=(USEPEERDNS=1 DNS1="$dns")
  env -i "${e[@]}" "$@"
}
down() {
  if [ "$up" = 1 ]; then
    local tx rx
    tx=$(cat "/sys/class/net/$ifn/statistics/tx_bytes" 2>/dev/null || echo 0)
    rx=$(cat "/sys/class/net/$ifn/statistics/rx_bytes" 2>/dev/null || echo 0)
    scriptenv CONNECT_TIME=$((SECONDS - t0)) BYTES_SENT="$tx" BYTES_RCVD="$rx" \
      /tmp/ppp/ip-down "$ifn" "${nic:-/dev/pts/0}" 115200 "$local" "$remote" >/dev/null 2>&1
    ip link del "$ifn" 2>/dev/null
    log "Connection terminated."
    up=0
  fi
  [ -n "$ptypid" ] && kill "$ptypid" 2>/dev/null
  ptypid=""
}
sl=""
nap() { sleep 1 & sl=$!; wait "$sl"; }
trap '[ -n "$sl" ] && kill "$sl" 2>/dev/null; down; exit 0' TERM INT HUP
carrier() {
  if [ -n "$nic" ]; then ip link show "$nic" 2>/dev/null | grep -q "[<,]UP[,>]"; return; fi
  [ -z "$pty" ] || { [ -n "$ptypid" ] && kill -0 "$ptypid" 2>/dev/null; }
}
while :; do
  if [ -n "$pty" ]; then
    bash -c "$pty" </dev/null >/dev/null 2>&1 &
    ptypid=$!
    sleep 0.3
  fi
  if carrier; then
    ip link add "$ifn" type veth peer name "${ifn}isp" netns /etc/lab/isp.net &&
      ip addr add "$local" peer "$remote/32" dev "$ifn" && ip link set "$ifn" up || {
      log "cannot make $ifn"; exit 1; }
    up=1 t0=$SECONDS
    log "local  IP address $local"
    log "remote IP address $remote"
    [ "$defroute" = 1 ] && [ -z "$(ip route show default)" ] && ip route add default dev "$ifn"
    scriptenv /tmp/ppp/ip-up "$ifn" "${nic:-/dev/pts/0}" 115200 "$local" "$remote" >/dev/null 2>&1
    while carrier; do nap; done
    log "the carrier is lost"
    down
  else
    log "no carrier${nic:+ on $nic}${pty:+: the pty command ended}"
    down
  fi
  [ "$persist" = 1 ] || exit 1
  nap
done
EOF2
chmod 755 "$bin/pppd"
cat >"$bin/pptp" <<'EOF2'
#!/usr/bin/bash
server=$1
reach() { timeout 1 bash -c 'exec 3<>"/dev/tcp/$0/1723"' "$server" 2>/dev/null; }
reach || { logger -t pptp -- "no answer from $server"; exit 1; }
missed=0
while [ "$missed" -lt 3 ]; do
  sleep 1
  if reach; then missed=0; else missed=$((missed + 1)); fi
done
logger -t pptp -- "the server $server stopped answering"
exit 1
EOF2
chmod 755 "$bin/pptp"
cat >"$bin/xl2tpd" <<'EOF2'
#!/usr/bin/bash
[ "${1:-}" = --run ] || { setsid "$0" --run </dev/null >/dev/null 2>&1 & exit 0; }
conf=/tmp/xl2tpd/xl2tpd.conf ctl=/var/run/xl2tpd/l2tp-control
log() { logger -t xl2tpd -- "$*"; }
section() {  # lac key: the key's value in [lac <lac>]
  awk -v s="[lac $1]" -v k="$2" '/^\[/ {in_s = ($0 == s); next}
    in_s && $1 == k { sub(/^[^=]*=[ \t]*/, ""); print; exit }' "$conf"
}
reach() { timeout 1 bash -c 'exec 3<>"/dev/tcp/$0/1701"' "$1" 2>/dev/null; }
dial() {
  local lns opts pp missed
  lns=$(section "$1" lns) opts=$(section "$1" pppoptfile)
  [ -n "$lns" ] || { log "no lac $1"; return; }
  trap '[ -n "${pp:-}" ] && kill "$pp" 2>/dev/null; exit 0' TERM
  while :; do
    if reach "$lns"; then
      log "tunnel to $lns established"
      /bin/pppd nodetach file "$opts" &
      pp=$! missed=0
      while kill -0 "$pp" 2>/dev/null && [ "$missed" -lt 3 ]; do
        sleep 1 & wait $!
        if reach "$lns"; then missed=0; else missed=$((missed + 1)); fi
      done
      log "tunnel to $lns lost"
      kill "$pp" 2>/dev/null; wait "$pp"; pp=""
    else
      log "no answer from $lns"
    fi
    sleep 1 & wait $!
  done
}
[ -r "$conf" ] || { log "no $conf"; exit 1; }
mkdir -p /var/run/xl2tpd
rm -f "$ctl"
mkfifo -m 600 "$ctl" || exit 1
exec 3<>"$ctl"
trap 'kill $(jobs -p) 2>/dev/null; rm -f "$ctl"; exit 0' TERM INT
while :; do
  read -r -t 1 cmd name <&3 || continue
  [ "$cmd" = c ] && dial "$name" &
done
EOF2
chmod 755 "$bin/xl2tpd"
