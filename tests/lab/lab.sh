#!/usr/bin/env bash
# The lab: a router in network namespaces, on the live backend, with real
# daemons and real traffic (docs/lab.md).
#   tests/lab/lab.sh <build dir>
# Namespaces: isp (the provider: Debian's dnsmasq for DHCP and DNS, a
# small web server), rtr (the router, booted from the image skeleton of
# `make install` in a private mount and process namespace), sw (the LAN
# switch: a bridge), lan1 and lan2 (two LAN hosts). veth links join them;
# there is no route out. Every step prints "== <step>" and either "ok" or
# "FAILED: <step>: <what>", and the script exits 1 at the first failure.
# Everything it started ends with it, on success or failure.
set -u
[ "$(id -u)" = 0 ] || { echo "SKIP: the lab needs root (network, mount and process namespaces)"; exit 77; }
for t in ip tc nsenter unshare setpriv busybox dnsmasq iptables-restore perl cmake iperf3 \
  ip6tables radvd rdisc6 dhcp6c dhcp6s openvpn openssl; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed (scripts/install-deps.sh)"; exit 77; }
done
build=$(cd "$1" && pwd)
# One setup of tests/lab/wan.sh alone (make lab SETUP=<name>), or all.
SETUP=${2:-${SETUP:-}}
src=$(cd "$(dirname "$0")/../.." && pwd)
W=$(mktemp -d /tmp/qnlab.XXXXXX)
chmod 755 "$W"
tag=ql$$
ISP=${tag}isp RTR=${tag}rtr SW=${tag}sw LAN1=${tag}l1 LAN2=${tag}l2
rpid=""
step="setting up"
# What the router's boot would change if it reached the host; compared at the end.
host_state() {
  echo "clock year $(date +%Y)"
  echo "host name $(hostname)"
  for f in kernel/printk kernel/hotplug vm/dirty_writeback_centisecs net/ipv4/ip_forward \
    net/core/default_qdisc; do
    echo "$f $(tr -s "\t " " " 2>/dev/null <"/proc/sys/$f")"
  done
}
host_before=$(host_state)
bb=/usr/bin/busybox

cleanup() {
  [ -n "$rpid" ] && kill -KILL "$rpid" 2>/dev/null
  for ns in $ISP $RTR $SW $LAN1 $LAN2; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  done
  [ -n "$rpid" ] && while kill -0 "$rpid" 2>/dev/null; do sleep 0.05; done
  for ns in $ISP $RTR $SW $LAN1 $LAN2; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAILED: $step: $*"
  if [ -n "$rpid" ] && [ -n "${show_log:-1}" ]; then
    echo "-- the router's log (last 40 lines)"
    rtr cat /var/log/messages 2>/dev/null | tail -40 | sed 's/^/   /'
  fi
  exit 1
}
begin() { step=$1; echo "== $1"; }
ok() { echo "   ok${1:+: $1}"; }
now_ms() { date +%s%3N; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
# A command in the router: its namespaces, its root, a bounding set without
# the capabilities that reach beyond them (clock, modules, mounts, console
# log level, device nodes, reboot), a clean environment.
DROP=-sys_admin,-sys_time,-sys_module,-sys_boot,-syslog,-mknod,-sys_rawio,-wake_alarm,-block_suspend,-lease,-sys_pacct,-audit_control,-mac_admin,-mac_override
rtr() {
  nsenter -t "$rpid" -m -u -i -n -p -r -w -- /usr/bin/setpriv --inh-caps=-all --bounding-set="$DROP" -- \
    /usr/bin/env -i PATH=/sbin:/bin:/usr/sbin:/usr/bin HOME=/tmp TERM=dumb "$@"
}
nv() { rtr nvram get "$1" 2>/dev/null; }
is_set() { [ "$(nv "$1")" = "$2" ]; }
waitfor() {  # tries command...: until the command succeeds, 0.1 s apart
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# A TCP connection from a namespace: 0 when it was accepted.
connects() { in_ns "$1" timeout 3 $bb nc -w 2 "$2" "$3" </dev/null >/dev/null 2>&1; }

# The setups and their checks.
. "$src/tests/lab/wan.sh"
. "$src/tests/lab/ddns.sh"
. "$src/tests/lab/ipv6.sh"
. "$src/tests/lab/vpn.sh"

# ---- the image --------------------------------------------------------------
begin "the image skeleton"
DESTDIR=$W/image cmake --install "$build" --prefix / >/dev/null || fail "make install did not lay out the skeleton"
img=$W/image
for f in /sbin/service /sbin/rc /etc/rfc6761.conf /etc/hosts /etc/resolv.conf /etc/passwd /etc/group; do
  [ -e "$img$f" ] || [ -L "$img$f" ] || fail "$f is not in the skeleton"
done
# The rest of the firmware image: its commands, its board, the mount points
# for the host's /usr and /etc/alternatives (where Debian's daemons and
# tools are) and for the old root.
mkdir -p "$img/bin" "$img/usr" "$img/.oldroot" "$img/etc/alternatives"
ln -s usr/lib "$img/lib"
ln -s usr/lib64 "$img/lib64"
printf 'name=Lab router\nports=ixp0 ixp1\nnetfilter=none\ndaemons=stock\n' >"$img/etc/board"
# The stand-in PPP daemons' view of the provider (tests/lab/standins.sh):
# its namespace, bound on the empty file, and the addresses it hands out.
mkdir -p "$img/etc/lab"
: >"$img/etc/lab/isp.net"
echo "$PPP_LOCAL $PPP_REMOTE $PPP_DNS" >"$img/etc/lab/ppp"
bash "$src/tests/lab/standins.sh" "$img/bin" || fail "the stand-ins could not be made"
ok

# ---- the network ------------------------------------------------------------
begin "the namespaces and links"
for ns in $ISP $RTR $SW $LAN1 $LAN2; do
  ip netns add "$ns" || fail "cannot make the namespace $ns"
  in_ns "$ns" ip link set lo up
done
ip link add ixp1 netns "$RTR" type veth peer name isp0 netns "$ISP" || fail "veth WAN"
ip link add ixp0 netns "$RTR" type veth peer name p0 netns "$SW" || fail "veth LAN"
ip link add eth0 netns "$LAN1" type veth peer name p1 netns "$SW" || fail "veth lan1"
ip link add eth0 netns "$LAN2" type veth peer name p2 netns "$SW" || fail "veth lan2"
in_ns "$SW" ip link add sw0 type bridge
for p in p0 p1 p2; do in_ns "$SW" ip link set "$p" master sw0 up; done
in_ns "$SW" ip link set sw0 up
in_ns "$LAN1" ip link set eth0 address "$LAN1_MAC"
in_ns "$LAN2" ip link set eth0 address "$LAN2_MAC"
for ns in $LAN1 $LAN2; do in_ns "$ns" ip link set eth0 up; done
# The queueing pieces of this kernel, for the board (docs/qos.md): the
# first filter by mark its tc takes (fw, else bpf) and the connmark action;
# without either the router keeps its own kernel's.
qd=""
if in_ns "$RTR" ip link add qprobe type ifb 2>/dev/null; then
  in_ns "$RTR" tc qdisc add dev qprobe root handle 1: htb &&
    in_ns "$RTR" tc qdisc add dev qprobe handle ffff: ingress
  if in_ns "$RTR" tc filter add dev qprobe parent 1: prio 1 handle 0x10/0xfff0 fw flowid 1:1 2>/dev/null; then
    qd=fw
  elif in_ns "$RTR" tc filter add dev qprobe parent 1: prio 2 bpf bytecode '1,6 0 0 0' flowid 1:1 2>/dev/null; then
    qd=bpf
  fi
  [ -n "$qd" ] && in_ns "$RTR" tc filter add dev qprobe parent ffff: prio 1 u32 match u32 0 0 action connmark 2>/dev/null &&
    qd="$qd connmark"
  in_ns "$RTR" ip link del qprobe
fi
[ -n "$qd" ] && echo "qdiscs=$qd" >>"$img/etc/board"
# The provider's network is of the benchmarking range: no documentation
# range, which the router's DNS server rightly takes for a rebinding attack.
in_ns "$ISP" ip addr add 198.18.0.1/24 dev isp0
in_ns "$ISP" ip link set isp0 up
ok

begin "the provider's servers"
mkdir -p "$W/isp/cgi-bin" "$W/lan1www"
echo "isp page" >"$W/isp/index.html"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\nfrom %%s\\n" "$REMOTE_ADDR"\n' >"$W/isp/cgi-bin/who"
chmod 755 "$W/isp/cgi-bin/who"
echo "lan1 page" >"$W/lan1www/index.html"
in_ns "$ISP" dnsmasq --conf-file=/dev/null --no-hosts --no-resolv --bind-interfaces --interface=isp0 \
  --except-interface=lo --dhcp-range=198.18.0.50,198.18.0.59,255.255.255.0,600 \
  --dhcp-option=3,198.18.0.1 --dhcp-option=6,198.18.0.1 --domain=isp.example \
  --address=/www.isp.example/198.18.0.1 \
  --address="/$DDNS_SERVER_NAME/$DDNS_SERVER" --dhcp-leasefile="$W/isp.leases" \
  --pid-file="$W/isp-dnsmasq.pid" --log-facility="$W/isp-dnsmasq.log" || fail "the provider's dnsmasq did not start"
in_ns "$ISP" $bb httpd -p 198.18.0.1:80 -h "$W/isp" || fail "the provider's web server did not start"
# The tunnel servers (PPTP 1723, L2TP 1701) of the stand-in clients, which
# take no control traffic from inside a PPP link; the access concentrator
# gives each PPP link the stand-in pppd makes its end's addresses.
in_ns "$ISP" ip addr add "$TUNNEL_SERVER/32" dev lo
# A host of the provider's beyond its link, reached through the default route.
in_ns "$ISP" ip addr add "$FAR_HOST/32" dev lo
in_ns "$ISP" $bb httpd -p "$FAR_HOST:80" -h "$W/isp" || fail "the provider's far web server did not start"
in_ns "$ISP" iptables -A INPUT -i ppp+ -d "$TUNNEL_SERVER" -j DROP || fail "the provider's filter"
for p in 1701 1723; do in_ns "$ISP" $bb nc -ll -p "$p" -e /bin/true </dev/null >/dev/null 2>&1 & done
cat >"$W/concentrator.sh" <<EOF2
while sleep 0.1; do
  for l in \$(ip -o link show | sed -n 's/^[0-9]*: \\(ppp[0-9]*isp\\)@.*/\\1/p'); do
    ip -4 addr show dev "\$l" | grep -q inet && continue
    ip addr add $PPP_REMOTE peer $PPP_LOCAL/32 dev "\$l" && ip link set "\$l" up
  done
done
EOF2
in_ns "$ISP" bash "$W/concentrator.sh" </dev/null >/dev/null 2>&1 &
ok

# ---- the router -------------------------------------------------------------
begin "the router's root"
# The router's first process makes its root in its own mount namespace:
# the skeleton read-only, RAM file systems on /tmp, /var and the settings'
# flash, the host's /usr read-only, its own /proc and /sys with only the
# network's kernel files writable, a /dev of the few nodes it needs; then
# the host's tree is let go of, and it reaps what ends under it.
cat >"$W/router-init.sh" <<'EOF'
set -e
W=$1 R=$1/rootfs
mkdir -p "$R"
mount --bind "$W/image" "$R"
mount -t tmpfs -o mode=0755,size=64m tmp "$R/tmp"
mount -t tmpfs -o mode=0755,size=16m var "$R/var"
mount -t tmpfs -o mode=0700,size=4m flash "$R/etc/nvram"
mount --bind /usr "$R/usr"
mount -o remount,bind,ro "$R/usr"
# Debian's iptables, ip6tables and ebtables are links through its alternatives.
mount --bind /etc/alternatives "$R/etc/alternatives"
mount -o remount,bind,ro "$R/etc/alternatives"
mount -t proc proc "$R/proc"
mount --bind "$R/proc/sys" "$R/proc/sys"
mount -o remount,bind,ro "$R/proc/sys"
mount --bind "$R/proc/sys/net" "$R/proc/sys/net"
mount -o remount,bind,rw "$R/proc/sys/net"
# Nor may it reach the host through the other kernel files of /proc.
for f in sysrq-trigger irq bus fs; do
  [ -e "$R/proc/$f" ] || continue
  mount --bind "$R/proc/$f" "$R/proc/$f"
  mount -o remount,bind,ro "$R/proc/$f"
done
mount -t sysfs sysfs "$R/sys"
mount --bind "$R/sys/devices/virtual/net" "$R/sys/devices/virtual/net"
mount -o remount,bind,ro "$R/sys"
mount -o remount,bind,rw "$R/sys/devices/virtual/net"
mount -t tmpfs -o mode=0755,size=1m dev "$R/dev"
for n in null zero full random urandom tty; do
  touch "$R/dev/$n"
  mount --bind "/dev/$n" "$R/dev/$n"
done
ln -s /proc/self/fd "$R/dev/fd"
# The tunnel devices of the VPN server and client.
mkdir "$R/dev/net"
touch "$R/dev/net/tun"
mount --bind /dev/net/tun "$R/dev/net/tun"
mount --bind "$2" "$R/etc/lab/isp.net"
mount -o remount,bind,ro "$R"
cd "$R"
pivot_root . .oldroot
umount -l /.oldroot
exec /usr/bin/perl -e '$0 = "lab-init"; while (1) { sleep 1 if wait() < 0 }'
EOF
ip netns exec "$RTR" unshare --mount --uts --ipc --pid --fork --propagation private \
  bash "$W/router-init.sh" "$W" "/run/netns/$ISP" </dev/null >"$W/router-init.log" 2>&1 &
upid=$!
disown "$upid"
for _ in $(seq 100); do
  rpid=$(ps -o pid= --ppid "$upid" 2>/dev/null | tr -d ' ')
  [ -n "$rpid" ] && [ "$(cat "/proc/$rpid/comm" 2>/dev/null)" = lab-init ] && break
  sleep 0.05
done
[ -n "$rpid" ] && [ "$(cat "/proc/$rpid/comm" 2>/dev/null)" = lab-init ] ||
  { show_log=""; fail "the router's root was not made: $(cat "$W/router-init.log")"; }
rtr test -x /sbin/service || fail "the router does not see its /sbin/service"
rtr test -L /etc/hosts || fail "the router does not see the skeleton's /etc/hosts link"
ok

# ---- boot on factory settings, DHCP WAN ---------------------------------------
boot() {  # the boot stages, each to its end
  for stage in "$@"; do
    rtr service "$stage" start >"$W/$stage.out" 2>&1 ||
      fail "service $stage start exited with status $?: $(tail -3 "$W/$stage.out")"
  done
}
begin "the boot stages before the services (devinit sysinit post_sysinit)"
boot devinit sysinit post_sysinit
base_settings
ok

# ---- the LAN ----------------------------------------------------------------
# A LAN host's DHCP client event: the IPv4 address (its IPv6 ones stay)
# and default route on its port, the lease in a file of the lab.
cat >"$W/lease.sh" <<'EOF2'
#!/bin/sh
case $1 in
bound|renew)
  ip -4 addr flush dev "$interface"
  ip addr add "$ip/$mask" dev "$interface"
  [ -n "$router" ] && ip route replace default via "$router"
  echo "$ip $router $dns" >"$LEASEFILE" ;;
esac
exit 0
EOF2
chmod 755 "$W/lease.sh"
lease() {  # namespace name
  in_ns "$1" env LEASEFILE="$W/$2.lease" timeout 20 $bb udhcpc -i eth0 -f -q -n -t 10 -T 1 \
    -s "$W/lease.sh" >"$W/$2.udhcpc" 2>&1
}
fetch() {  # namespace url: the page, three tries
  local out
  for _ in 1 2 3; do
    out=$(in_ns "$1" timeout 5 $bb wget -q -O - "$2" 2>&1) && break
    sleep 0.3
  done
  echo "$out"
}

# ---- shut-down --------------------------------------------------------------
# The processes of the router's process namespace, but its first one and
# those that already ended.
router_procs() {
  local ns p
  ns=$(readlink "/proc/$rpid/ns/pid")
  for p in $(ip netns pids "$RTR"); do
    [ "$p" = "$rpid" ] && continue
    [ "$(readlink "/proc/$p/ns/pid" 2>/dev/null)" = "$ns" ] || continue
    [ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" = Z ] && continue
    tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null
    echo
  done | sed '/^$/d'
}
shutdown_check() {
  rtr service init_stop start >"$W/init_stop.out" 2>&1 || fail "service init_stop start exited with status $?"
  # The sequence stops neither the system log, which records the shut-down
  # to its end, nor the web server (docs/boot.md): those may stay.
  left() { router_procs | grep -Ev "^(syslogd|klogd|httpd) "; }
  none_left() { [ -z "$(left)" ]; }
  waitfor 60 none_left || fail "daemons of the router left after init_stop: $(left | tr "\n" ";")"
  [ -z "$(in_ns "$RTR" ip -o link show type bridge)" ] ||
    fail "bridges left after init_stop: $(in_ns "$RTR" ip -o link show type bridge | awk '{print $2}' | tr '\n' ' ')"
}
setup_dhcp() {
  begin "dhcp: init_start on factory settings with the factory DHCP WAN runs to its end"
  t0=$(now_ms)
  boot init_start
  t_init=$(now_ms)
  [ "$(nv sysup)" = 1 ] || fail "sysup is not 1 after init_start"
  [ "$(nv wan_proto)" = dhcp ] || fail "the factory WAN is not DHCP: $(nv wan_proto)"
  rtr test -d /sys/class/net/br0/brif/ixp0 || fail "the LAN port ixp0 is not in br0"
  waitfor 50 rtr pidof httpd >/dev/null || fail "the web server is not running at the end of the boot"
  waitfor 50 rtr pidof syslogd >/dev/null || fail "the system log is not running"
  ok "init_start took $((t_init - t0)) ms"

  begin "the WAN gets its lease from isp"
  waitfor 200 is_set wanup 1 || fail "wanup did not become 1 within 20 s (wan_ipaddr=$(nv wan_ipaddr))"
  t_wan=$(now_ms)
  wanip=$(nv wan_ipaddr)
  case $wanip in 198.18.0.5[0-9]) ;; *) fail "wan_ipaddr is $wanip, not a lease of isp" ;; esac
  [ "$(nv wan_gateway)" = 198.18.0.1 ] || fail "wan_gateway is $(nv wan_gateway)"
  [ "$(nv wan_get_dns)" = 198.18.0.1 ] || fail "wan_get_dns is $(nv wan_get_dns)"
  rtr ip -4 addr show dev ixp1 | grep -q "inet $wanip/24" || fail "ixp1 does not hold $wanip/24"
  rtr ip route show default | grep -q "default via 198.18.0.1 dev ixp1" ||
    fail "no default route via 198.18.0.1: $(rtr ip route show default)"
  rtr grep -q "nameserver" /tmp/resolv.conf || fail "/tmp/resolv.conf names no server"
  rtr grep -q "^nameserver 198.18.0.1" /tmp/resolv.dnsmasq || fail "the DNS server's upstream file does not name isp: $(rtr cat /tmp/resolv.dnsmasq)"
  grep -q "$wanip" "$W/isp.leases" || fail "isp's lease file does not hold $wanip"
  ok "lease $wanip; init_start to WAN up $((t_wan - t0)) ms"

  begin "figures: the bound event's work, a lease to WAN up"
  # The DHCP client's bound event with a lease that differs from the one
  # applied (its domain), so the whole completion runs, as for a new lease;
  # the last puts the provider's lease back.
  bound() {  # domain
    rtr env interface=ixp1 ip="$wanip" subnet=255.255.255.0 router=198.18.0.1 dns=198.18.0.1 \
      lease=600 domain="$1" /tmp/udhcpc bound >/dev/null 2>&1
  }
  bound_ms=""
  for d in lab1.example lab2.example lab3.example; do
    a=$(now_ms); bound "$d" || fail "the bound event exited with status $?"; b=$(now_ms)
    is_set wanup 1 || fail "wanup is not 1 after the bound event"
    [ "$(nv wan_get_domain)" = "$d" ] || fail "the bound event did not apply its lease"
    bound_ms="$bound_ms $((b - a))"
  done
  bound isp.example || fail "the bound event with the provider's lease exited with status $?"
  is_set wanup 1 || fail "wanup is not 1 after the provider's lease was put back"
  ok "figure: DHCP lease to WAN up (the bound event's work) $(median $bound_ms) ms (median of 3:$bound_ms)"

  begin "a LAN host gets a lease, resolves names and fetches a page of isp"
  lease "$LAN1" lan1 || fail "lan1 got no lease: $(tail -2 "$W/lan1.udhcpc")"
  lease "$LAN2" lan2 || fail "lan2 got no lease: $(tail -2 "$W/lan2.udhcpc")"
  read -r lan1ip lan1gw lan1dns <"$W/lan1.lease"
  read -r lan2ip _ _ <"$W/lan2.lease"
  [ "$lan1ip" = "$LAN1_IP" ] || fail "lan1's address $lan1ip is not its static lease $LAN1_IP"
  [ "$lan1gw" = 192.168.1.1 ] && [ "$lan1dns" = 192.168.1.1 ] ||
    fail "lan1's lease names router $lan1gw and server $lan1dns, not 192.168.1.1"
  rname=$(nv router_name)
  out=$(in_ns "$LAN1" timeout 5 $bb nslookup "$rname" 192.168.1.1 2>&1)
  echo "$out" | grep -q "Address: 192.168.1.1$" || fail "the router's name $rname does not resolve: $out"
  out=$(in_ns "$LAN1" timeout 5 $bb nslookup www.isp.example 192.168.1.1 2>&1)
  echo "$out" | grep -q "Address: 198.18.0.1$" || fail "www.isp.example does not resolve through the router: $out"
  out=$(fetch "$LAN1" http://198.18.0.1/cgi-bin/who)
  [ "$out" = "from $wanip" ] || fail "the page of isp says '$out', not 'from $wanip'"
  ok "lan1 $lan1ip, lan2 $lan2ip; isp saw the page fetched from $wanip"

  # ---- a port forward; the router's own ports closed to isp -----------------------
  begin "a port forward reaches a LAN server from isp; isp cannot reach the router's web, SSH or telnet port"
  rtr nvram set "forward_spec=lab:on:tcp:8080>$lan1ip:8000" >/dev/null
  rtr service firewall start >"$W/fw1.out" 2>&1 || fail "service firewall start exited with status $?"
  out=$(fetch "$ISP" "http://$wanip:8080/")
  [ "$out" = "lan1 page" ] || fail "isp fetching $wanip:8080 got '$out', not lan1's page"
  connects "$LAN1" 192.168.1.1 80 || fail "the LAN cannot reach the router's web server (the check would prove nothing)"
  checks=""
  for p in 80 22 23; do
    (connects "$ISP" "$wanip" "$p" && echo "$p" >>"$W/open") &
    checks="$checks $!"
  done
  # shellcheck disable=SC2086
  wait $checks
  [ -s "$W/open" ] && fail "isp reaches the router's port(s) $(tr '\n' ' ' <"$W/open")from the WAN"
  ok "isp fetched lan1's page through $wanip:8080; 80, 22 and 23 closed to it"

  # ---- a firewall rebuild keeps the connections ---------------------------------
  begin "a firewall rebuild keeps an open TCP connection and a stream"
  printf '#!/bin/sh\nfor i in $(seq 40); do head -c 16384 /dev/zero; sleep 0.1; done\n' >"$W/stream.sh"
  chmod 755 "$W/stream.sh"
  in_ns "$ISP" $bb nc -l -p 9001 -e /bin/cat </dev/null >/dev/null 2>&1 &
  in_ns "$ISP" $bb nc -l -p 9002 -e "$W/stream.sh" </dev/null >/dev/null 2>&1 &
  sleep 0.2
  ( { echo one; sleep 3; echo two; sleep 1; } | in_ns "$LAN1" timeout 10 $bb nc 198.18.0.1 9001 >"$W/held.out" 2>&1 ) &
  held=$!
  ( sleep 6 | in_ns "$LAN2" timeout 10 $bb nc 198.18.0.1 9002 2>/dev/null | wc -c >"$W/stream.count" ) &
  streamed=$!
  sleep 1
  f0=$(now_ms)
  rtr service firewall start >"$W/fw2.out" 2>&1 || fail "service firewall start exited with status $?"
  f1=$(now_ms)
  wait "$held" "$streamed"
  [ "$(cat "$W/held.out")" = "$(printf 'one\ntwo')" ] ||
    fail "the held connection lost its second exchange: '$(cat "$W/held.out")'"
  [ "$(tr -d ' ' <"$W/stream.count")" = 655360 ] ||
    fail "the stream brought $(cat "$W/stream.count") of 655360 bytes"
  ok "rebuild in $((f1 - f0)) ms during both; both complete"

  wan_up_ms="dhcp $((t_wan - t0)) ms,"
  promises dhcp "$wanip" via "$wanip"
  stop_setup dhcp
}

setup_static() {
  # ---- again with a static WAN and the shaper on ----------------------------------
  begin "init_start again with a static WAN and the QoS shaper on (its tree seen with tc)"
  for kv in wan_proto=static wan_ipaddr=198.18.0.70 wan_netmask=255.255.255.0 wan_gateway=198.18.0.1 \
    wan_dns=198.18.0.1 wshaper_enable=1 wshaper_dev=WAN wshaper_uplink=2000 wshaper_downlink=20000 \
    remote_management=1 http_wanport=8088; do
    rtr nvram set "$kv" >/dev/null || fail "nvram set $kv"
  done
  t0=$(now_ms)
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  t_static=$(now_ms)
  lease "$LAN1" lan1 || fail "lan1 got no lease: $(tail -2 "$W/lan1.udhcpc")"
  rtr ip -4 addr show dev ixp1 | grep -q "inet 198.18.0.70/24" || fail "ixp1 does not hold 198.18.0.70/24"
  rtr ip route show default | grep -q "default via 198.18.0.1 dev ixp1" ||
    fail "no default route via 198.18.0.1: $(rtr ip route show default)"
  out=$(fetch "$LAN1" http://198.18.0.1/cgi-bin/who)
  [ "$out" = "from 198.18.0.70" ] || fail "the page of isp says '$out', not 'from 198.18.0.70'"
  qd=$(rtr tc qdisc show dev ixp1)
  echo "$qd" | grep -q "qdisc htb 1: root" || fail "no shaping tree on ixp1: $qd"
  classes=$(rtr tc class show dev ixp1 | grep -c "^class htb")
  [ "$classes" -ge 2 ] || fail "the shaping tree on ixp1 has $classes classes"
  ok "WAN up $((t_static - t0)) ms after init_start began; htb tree with $classes classes on ixp1"
  wan_up_ms="$wan_up_ms static $((t_static - t0)) ms,"
  mgmt=8088 promises static 198.18.0.70 via 198.18.0.70

  # ---- figures: the firewall with a large configuration ------------------------
  begin "figures: service firewall start with the large configuration against iptables-restore alone"
  # The configuration of bench/bench_firewall.cpp at scale 1: 1000 port
  # forwards, 200 forwards with port translation, 200 one-to-one addresses,
  # 20 access restriction groups of 50 addresses.
  awk 'BEGIN {
    for (i = 0; i < 1000; i++) fp = fp (i ? " " : "") sprintf("fp%d:on:both:%d:%d>%d", i, 1000 + i * 3 % 60000, 1000 + i * 3 % 60000, 1 + i % 250)
    for (i = 0; i < 200; i++) fs = fs (i ? " " : "") sprintf("fs%d:on:tcp:%d>192.168.1.%d:80", i, 1000 + i * 3 % 60000, 1 + i % 250)
    for (i = 0; i < 200; i++) fi = fi (i ? " " : "") sprintf("fi%d:on:203.0.113.%d:192.168.1.%d", i, 1 + i % 250, 1 + i % 250)
    print "forward_port=" fp; print "forward_spec=" fs; print "forward_ip=" fi
    for (g = 1; g <= 20; g++) {
      printf "filter_rule%d=$STAT:1$NAME:g%d$DENY:1$$\n", g, g
      ips = ""; for (a = 0; a < 50; a++) ips = ips sprintf("%d ", 1 + (a * 7 + g) % 250)
      printf "filter_ip_grp%d=%s\n", g, ips
    }
  }' >"/proc/$rpid/root/tmp/large.nv"
  rtr nvram import /tmp/large.nv >/dev/null 2>&1 || fail "nvram import of the large configuration"
  # Five of each, in turn (the machine is shared); the shaper's start, the
  # one each build ends with, timed alone after each pair.
  fw_ms="" re_ms="" qos_ms=""
  for _ in 1 2 3 4 5; do
    a=$(now_ms); rtr service firewall start >/dev/null 2>&1 || fail "service firewall start exited with status $?"
    b=$(now_ms); rtr iptables-restore /tmp/.ipt || fail "iptables-restore of the large rule file refused it"
    c=$(now_ms); rtr service qos start >/dev/null 2>&1 || fail "service qos start exited with status $?"
    d=$(now_ms)
    fw_ms="$fw_ms $((b - a))" re_ms="$re_ms $((c - b))" qos_ms="$qos_ms $((d - c))"
  done
  rules=$(rtr grep -c "^-A" /tmp/.ipt)
  rtr iptables-save | grep -q "fp999\|--dport 3997" || fail "the large rule file is not what the kernel holds"
  # The figure of docs/architecture.md: the ratio of the medians.
  fw_med=$(median $fw_ms) re_med=$(median $re_ms)
  ok "$rules rules; service firewall start:$fw_ms ms; iptables-restore alone:$re_ms ms; the shaper's start alone:$qos_ms ms
     figure: service firewall start (large configuration) $fw_med ms against iptables-restore alone $re_med ms: $(ratio "$fw_med" "$re_med")x (medians of 5)
     figure: the shaper's start in it (its tree standing) $(median $qos_ms) ms (median of 5)"

  begin "a daemon that fails at its launch leaves its status and first error line in the log"
  rtr nvram set dnsmasq_options=no-such-option >/dev/null
  rtr service dnsmasq restart >"$W/dnsmasq-bad.out" 2>&1
  waitfor 20 rtr grep -q "dnsmasq exited with status" /var/log/messages ||
    fail "no log line for the failed launch: $(tail -3 "$W/dnsmasq-bad.out")"
  line=$(rtr grep "dnsmasq exited with status" /var/log/messages | tail -1)
  echo "$line" | grep -q "exited with status [1-9][0-9]*: dnsmasq: bad option at line" || fail "the log line does not give the status and the error: $line"
  rtr nvram unset dnsmasq_options >/dev/null
  rtr service dnsmasq restart >/dev/null 2>&1
  waitfor 20 rtr pidof dnsmasq >/dev/null || fail "dnsmasq did not start again with its options removed"
  ok "${line#*: }"

  begin "init_stop after the static WAN and the shaper"
  shutdown_check
  rtr tc qdisc show dev ixp1 | grep -q htb && fail "the shaping tree stayed on ixp1"
  ok
}

run_setups
begin "the host is as it was: clock, host name, console log level, kernel and network tunables"
[ "$(host_state)" = "$host_before" ] || fail "the host changed: $(diff <(echo "$host_before") <(host_state) | tr "\n" " ")"
ok
echo "== the lab passed"
