# The IPv6 setup of the lab (sourced by tests/lab/lab.sh; docs/lab.md): a
# static IPv4 WAN with native IPv6. The provider advertises its link's
# prefix, from which the router takes its WAN address, and routes the LAN
# prefix to that address; the router advertises the LAN prefix and, in a
# second step, hands out addresses of it with its DHCPv6 server.
# Addresses of the IPv6 benchmarking range, as the provider's IPv4 ones.
V6_ISP_NET=2001:2:: V6_ISP=2001:2::1
V6_LAN_NET=2001:2:0:1:: V6_RTR_LAN=2001:2:0:1::1
# A host of the provider's off its link: reached through the default route
# the provider's advertisements give the router.
V6_FAR=2001:2:ff::2

# The global IPv6 addresses of a namespace's interface, one a line.
v6_addrs() {  # namespace interface
  in_ns "$1" ip -6 -o addr show dev "$2" scope global 2>/dev/null | awk '{print $4}' | cut -d/ -f1
}
has_v6() {  # namespace interface extended-regex
  v6_addrs "$1" "$2" | grep -Eqx "$3"
}
# Whether a namespace's interface has its link-local address (past its
# duplicate detection): neither solicitations nor DHCPv6 leave before.
ll_ready() {  # namespace interface
  in_ns "$1" ip -6 addr show dev "$2" scope link | grep -v tentative | grep -q inet6
}

# The provider's side of IPv6: its link's address and advertisements (the
# router's WAN address comes from them), a far host with a web server
# whose CGI script names the address it was fetched from.
isp_ipv6() {
  in_ns "$ISP" sysctl -qw net.ipv6.conf.isp0.accept_dad=0 net.ipv6.conf.all.forwarding=1
  in_ns "$ISP" ip -6 addr add "$V6_ISP/64" dev isp0 nodad || fail "isp's IPv6 address"
  in_ns "$ISP" ip -6 addr add "$V6_FAR/128" dev lo || fail "isp's far IPv6 host"
  cat >"$W/isp-radvd.conf" <<EOF
interface isp0 {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  AdvDefaultLifetime 60;
  prefix $V6_ISP_NET/64 { AdvOnLink on; AdvAutonomous on; };
};
EOF
  in_ns "$ISP" radvd -C "$W/isp-radvd.conf" -p "$W/isp-radvd.pid" -m logfile -l "$W/isp-radvd.log" ||
    fail "the provider's radvd did not start: $(tail -2 "$W/isp-radvd.log")"
  in_ns "$ISP" $bb httpd -p "[$V6_FAR]:80" -h "$W/isp" || fail "the provider's IPv6 web server did not start"
}

# A LAN host's DHCPv6 client: Debian's dhcp6c asking for one address, in a
# mount namespace of its own so that the DUID it makes stays off the host.
dhcp6_client() {  # namespace name
  printf 'interface eth0 {\n send ia-na 0;\n send rapid-commit;\n};\nid-assoc na 0 { };\n' >"$W/$2-dhcp6c.conf"
  in_ns "$1" unshare -m --propagation private sh -c \
    'mount -t tmpfs -o size=1m dhcpv6 /var/lib/dhcpv6 && exec dhcp6c -f -c "$0" -p "$1" eth0' \
    "$W/$2-dhcp6c.conf" "$W/$2-dhcp6c.pid" </dev/null >"$W/$2-dhcp6c.log" 2>&1 &
  echo $!
}

setup_ipv6() {
  local t0 t1 out wan6 lan1v6 lan2v6 ll p checks client
  begin "ipv6: init_start with a static WAN and native IPv6, the LAN prefix $V6_LAN_NET/64 advertised"
  isp_ipv6
  set_all wan_proto=static wan_ipaddr=198.18.0.70 wan_netmask=255.255.255.0 wan_gateway=198.18.0.1 \
    wan_dns=198.18.0.1 ipv6_enable=1 ipv6_typ=ipv6native "ipv6_prefix=$V6_LAN_NET" radvd_enable=1 \
    dhcp6s_enable=0
  in_ns "$RTR" ip addr flush dev ixp1
  for ns in $LAN1 $LAN2; do in_ns "$ns" sysctl -qw net.ipv6.conf.eth0.accept_ra=1 net.ipv6.conf.eth0.autoconf=1; done
  t0=$(now_ms)
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  t1=$(now_ms)
  rtr ip -6 addr show dev br0 | grep -q "inet6 $V6_RTR_LAN/64" ||
    fail "br0 does not hold $V6_RTR_LAN/64: $(rtr ip -6 addr show dev br0 | grep inet6 | tr -s ' ')"
  waitfor 30 ll_ready "$LAN1" eth0 || fail "lan1's eth0 has no link-local address"
  out=$(in_ns "$LAN1" timeout 5 rdisc6 -1 -r 3 -w 1500 eth0 2>&1)
  echo "$out" | grep -q "Prefix *: $V6_LAN_NET/64" || fail "lan1 saw no advertisement of $V6_LAN_NET/64: $out"
  echo "$out" | grep -q "Stateful address conf.* No" || fail "the advertisement sends lan1 to a DHCPv6 server: $out"
  waitfor 50 has_v6 "$LAN1" eth0 "${V6_LAN_NET%::}:[0-9a-f:]+" ||
    fail "lan1 took no address of $V6_LAN_NET/64 from the advertisement: $(v6_addrs "$LAN1" eth0)"
  lan1v6=$(v6_addrs "$LAN1" eth0 | grep "^${V6_LAN_NET%::}:" | head -1)
  # lan2's port came up long ago: it takes the prefix from the answer to a
  # solicitation, as lan1 did, not after the next unsolicited advertisement.
  in_ns "$LAN2" timeout 5 rdisc6 -1 -r 3 -w 1500 eth0 >/dev/null 2>&1
  waitfor 50 has_v6 "$LAN2" eth0 "${V6_LAN_NET%::}:[0-9a-f:]+" ||
    fail "lan2 took no address of $V6_LAN_NET/64 from the advertisements: $(v6_addrs "$LAN2" eth0)"
  ok "WAN up $((t1 - t0)) ms after init_start began; lan1 saw the prefix and took $lan1v6, lan2 $(v6_addrs "$LAN2" eth0 | head -1)"

  begin "ipv6: the LAN reaches isp over IPv6, the filter keeps isp out of the LAN and the router"
  # The router's WAN address, from the provider's advertisement (the WAN
  # completion flushes the global addresses, the next one brings it back).
  waitfor 60 has_v6 "$RTR" ixp1 "${V6_ISP_NET%::}:[0-9a-f:]+" ||
    fail "the router took no address of $V6_ISP_NET/64 on ixp1 from isp's advertisements"
  wan6=$(v6_addrs "$RTR" ixp1 | grep "^${V6_ISP_NET%::}:" | head -1)
  ll=$(in_ns "$RTR" ip -6 -o addr show dev ixp1 scope link | awk '{print $4}' | cut -d/ -f1)
  in_ns "$ISP" ip -6 route replace "$V6_LAN_NET/64" via "$wan6" || fail "isp has no route to the LAN via $wan6"
  out=$(fetch "$LAN1" "http://[$V6_FAR]/cgi-bin/who")
  [ "$out" = "from [$lan1v6]" ] || fail "lan1 fetching from [$V6_FAR] got '$out', not 'from [$lan1v6]' (the router's routes: $(rtr ip -6 route | tr '\n' ';'))"
  # Each closed port must be open to someone: lan2 reaches lan1's 8001, lan1
  # the router's web server, SSH and telnet ports over IPv6.
  connects "$LAN2" "$lan1v6" 8001 || fail "lan2 cannot reach lan1's port 8001 over IPv6 (the check would prove nothing)"
  for p in 80 22 23; do
    connects "$LAN1" "$V6_RTR_LAN" "$p" || fail "lan1 cannot reach the router's port $p over IPv6 (the check would prove nothing)"
  done
  rm -f "$W/open"
  checks=""
  for p in "$lan1v6 8000" "$lan1v6 8001" "$wan6 80" "$wan6 22" "$wan6 23" "$V6_RTR_LAN 80" "$V6_RTR_LAN 22" "$ll%isp0 22" "$ll%isp0 80"; do
    # shellcheck disable=SC2086
    (connects "$ISP" $p && echo "[${p% *}]:${p#* }" >>"$W/open") &
    checks="$checks $!"
  done
  # shellcheck disable=SC2086
  wait $checks
  [ -s "$W/open" ] && fail "isp opens a new connection over IPv6 to $(tr '\n' ' ' <"$W/open")"
  in_ns "$ISP" ip -6 route del "$V6_LAN_NET/64" 2>/dev/null
  ok "isp saw lan1's own $lan1v6; lan1's 8000 and 8001, the router's 80, 22 and 23 at $wan6, $V6_RTR_LAN and $ll closed to isp"

  begin "ipv6: the DHCPv6 server gives a LAN host an address of its pool"
  set_all dhcp6s_enable=1 dhcp6s_seq_ips=1
  rtr service dhcp6s start >"$W/dhcp6s.out" 2>&1 || fail "service dhcp6s start exited with status $?"
  rtr service radvd start >"$W/radvd.out" 2>&1 || fail "service radvd start exited with status $?"
  out=$(in_ns "$LAN2" timeout 5 rdisc6 -1 -r 3 -w 1500 eth0 2>&1)
  echo "$out" | grep -q "Stateful address conf.* Yes" || fail "the advertisement does not send lan2 to the DHCPv6 server: $out"
  client=$(dhcp6_client "$LAN2" lan2)
  waitfor 80 has_v6 "$LAN2" eth0 "${V6_LAN_NET%::}::[1-9a-f][0-9a-f]{3}" ||
    fail "lan2 got no address of the pool ${V6_LAN_NET}1000 to ${V6_LAN_NET}ffff: $(v6_addrs "$LAN2" eth0 | tr '\n' ' '); $(tail -3 "$W/lan2-dhcp6c.log")"
  lan2v6=$(v6_addrs "$LAN2" eth0 | grep -Ex "${V6_LAN_NET%::}::[1-9a-f][0-9a-f]{3}" | head -1)
  kill "$client" 2>/dev/null
  ok "lan2 leased $lan2v6"

  promises ipv6 198.18.0.70 via 198.18.0.70
  stop_setup ipv6
  begin "ipv6: init_stop leaves no IPv6 rule, address or route of the router"
  out=$(rtr ip6tables-save 2>/dev/null | grep "^-A")
  [ -z "$out" ] || fail "IPv6 rules left after init_stop: $(echo "$out" | head -3 | tr '\n' ';')"
  out=$(in_ns "$RTR" ip -6 -o addr show scope global)
  [ -z "$out" ] || fail "global IPv6 addresses left after init_stop: $(echo "$out" | awk '{print $2, $4}' | tr '\n' ';')"
  out=$(in_ns "$RTR" ip -6 route show default)
  [ -z "$out" ] || fail "an IPv6 default route left after init_stop: $out"
  # The setups after this one run without IPv6, as before it.
  set_all ipv6_enable=0 dhcp6s_enable=0 dhcp6s_seq_ips=0
  kill "$(cat "$W/isp-radvd.pid")" 2>/dev/null
  ok
}
