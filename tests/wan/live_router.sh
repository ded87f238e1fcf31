#!/bin/sh
# The router side of the live DHCP test (tests/wan/live_test.cpp), run in
# the router's network namespace inside private mount, UTS and process
# namespaces: its own /tmp and /run, /sbin/rc the built program, module
# tools and the LAN's DNS server doing nothing. Reports what it saw.
#   live_router.sh <build dir>
BIN=$1
set -u
# The build directory is bound into the private /run first, so that a
# checkout under /tmp stays reachable once /tmp is private.
mount -t tmpfs none /run || exit 90
mkdir -p /run/qnbin && mount --bind "$BIN" /run/qnbin || exit 90
BIN=/run/qnbin
mount -t tmpfs none /tmp || exit 90
mount -o bind,ro /proc/sys /proc/sys
mkdir -p /run/ov/u /run/ov/w /var/run
mount -t overlay overlay -o lowerdir=/usr/sbin,upperdir=/run/ov/u,workdir=/run/ov/w /usr/sbin || exit 91
ln -s "$BIN/service" /usr/sbin/rc
ln -s /usr/bin/busybox /usr/sbin/udhcpc
for t in insmod rmmod modprobe dnsmasq; do ln -s /bin/true /usr/sbin/$t; done
ip link set eth1 up
N=$BIN/nvram
for kv in wan_proto=dhcp wan_ifname=eth1 ipv6_enable=0 wk_mode=gateway lan_ifname=br0 \
  lan_ipaddr=192.168.1.1 lan_netmask=255.255.255.0 et0macaddr=02:00:5E:10:00:10 dnsmasq_enable=0; do
  $N set "$kv" >/dev/null
done
"$BIN/service" wan_boot start >/dev/null 2>&1
waitfor() { i=0; while [ $i -lt 100 ]; do [ "$("$N" get "$1")" = "$2" ] && return 0; sleep 0.1; i=$((i+1)); done; return 1; }
report() {
  echo "== $1"
  for k in wanup wan_ipaddr wan_netmask wan_gateway wan_get_dns wan_get_domain wan_lease dhcpc_done; do
    echo "$k=$($N get $k)"
  done
  ip -4 -o addr show dev eth1 | awk '{print "addr=" $4}'
  ip -4 route show default | sed 's/ *$//; s/^/route=/'
  sed 's/^/resolv=/' /tmp/resolv.conf 2>/dev/null
  echo "expires=$(cat /tmp/udhcpc.expires 2>/dev/null)"
}
waitfor wanup 1 || echo "no lease"
report bound
pid=$(cat /var/run/udhcpc.pid)
sleep 1.2
kill -USR1 "$pid"
sleep 1.5
report renew
$N set wanup=0
kill -USR2 "$pid"
waitfor wan_ipaddr 0.0.0.0 || echo "no release"
report release
kill "$pid"
