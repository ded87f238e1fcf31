# The lab's setups (sourced by tests/lab/lab.sh; docs/lab.md): each is a
# function setup_<name>, run in the order of LAB_SETUPS, or alone with
# `make lab SETUP=<name>`. Each boots the router with its WAN, checks what
# the router promises on the wire, and ends with init_stop.
# static is last: its figures step leaves the large firewall configuration
# in the store.
LAB_SETUPS="dhcp pppoe pppoe_dual l2tp_dhcp pptp l2tp vpn_server vpn_client shaping ipv6 ddns static"
LAN1_MAC=02:00:00:00:01:01 LAN2_MAC=02:00:00:00:01:02
LAN1_IP=192.168.1.50 LAN2_IP=192.168.1.51
# The tunnel servers' address: off the provider's link, so the router
# reaches it only through its route via the gateway.
TUNNEL_SERVER=198.19.0.1
# A host of the provider's off its link (through the default route).
FAR_HOST=198.19.0.2
# What the provider's access concentrator hands a PPP link: the router's
# address, its own, the DNS server (the stand-in pppd reads it from
# /etc/lab/ppp).
PPP_LOCAL=198.18.100.2 PPP_REMOTE=198.18.100.1 PPP_DNS=198.18.0.1
wan_up_ms=""

set_all() { local kv; for kv; do rtr nvram set "$kv" >/dev/null || fail "nvram set $kv"; done; }

# Settings every setup keeps: a static lease for each LAN host and one
# more that repeats lan1's address (the DNS server must still run), a
# port forward to lan1's web server. Something listens on the router's
# SSH and telnet ports, so only the firewall keeps the WAN out.
base_settings() {
  set_all "static_leases=$LAN1_MAC=lan1host=$LAN1_IP=60 $LAN2_MAC=lan2host=$LAN2_IP=60 02:00:00:00:01:09=again=$LAN1_IP=60" \
    static_leasenum=3 "forward_spec=lab:on:tcp:8080>$LAN1_IP:8000"
  # lan1's server on 8000 is the forward's; on 8001 it is forwarded by nothing.
  for p in 8000 8001; do
    in_ns "$LAN1" $bb httpd -p "$p" -h "$W/lan1www" || fail "lan1's web server did not start"
  done
  for p in 22 23; do in_ns "$RTR" $bb nc -ll -p "$p" -e /bin/true </dev/null >/dev/null 2>&1 & done
}

# What the router promises with any WAN: the LAN hosts get their leases
# and names; lan1 reaches isp, which sees the router's WAN address; isp
# (with a route to the LAN through the router) reaches lan1 only through
# the port forward, and none of the router's own ports but the one the
# settings open. $seen, when set, is the source isp's far host sees, where
# that is not the WAN address; $mgmt, when set, the WAN port of remote
# management (the router's web server), which must be open, and only on
# the WAN address.
promises() {  # setup WAN-address isp's-route-to-the-LAN...
  local name=$1 wan=$2 out
  shift 2
  begin "$name: leases and names on the LAN, isp sees $wan, only the forward open from the WAN"
  lease "$LAN1" lan1 || fail "lan1 got no lease: $(tail -2 "$W/lan1.udhcpc")"
  lease "$LAN2" lan2 || fail "lan2 got no lease: $(tail -2 "$W/lan2.udhcpc")"
  read -r lan1ip lan1gw lan1dns <"$W/lan1.lease"
  read -r lan2ip _ _ <"$W/lan2.lease"
  [ "$lan1ip" = "$LAN1_IP" ] && [ "$lan2ip" = "$LAN2_IP" ] ||
    fail "the static leases did not reach their MACs: lan1 $lan1ip, lan2 $lan2ip"
  [ "$lan1gw" = 192.168.1.1 ] && [ "$lan1dns" = 192.168.1.1 ] ||
    fail "lan1's lease names router $lan1gw and server $lan1dns, not 192.168.1.1"
  out=$(in_ns "$LAN2" timeout 5 $bb nslookup lan1host 192.168.1.1 2>&1)
  echo "$out" | grep -q "Address: $LAN1_IP$" || fail "lan1host does not resolve to $LAN1_IP: $out"
  out=$(in_ns "$LAN1" timeout 5 $bb nslookup www.isp.example 192.168.1.1 2>&1)
  echo "$out" | grep -q "Address: 198.18.0.1$" || fail "www.isp.example does not resolve through the router: $out"
  out=$(fetch "$LAN1" "http://$FAR_HOST/cgi-bin/who")
  [ "$out" = "from ${seen:-$wan}" ] || fail "the page of isp says '$out', not 'from ${seen:-$wan}'"
  in_ns "$ISP" ip route replace 192.168.1.0/24 "$@" || fail "isp has no route to the LAN: $*"
  out=$(fetch "$ISP" "http://$wan:8080/")
  [ "$out" = "lan1 page" ] || fail "isp fetching $wan:8080 got '$out', not lan1's page"
  local closed=""
  if [ -n "${mgmt:-}" ]; then
    out=$(fetch "$ISP" "http://$wan:$mgmt/")
    [ "$out" = "lab router" ] || fail "isp fetching $wan:$mgmt (remote management) got '$out', not the router's page"
    # The web server's own port on the router's LAN address is no port the
    # settings open to the WAN.
    closed="192.168.1.1:80"
  fi
  rm -f "$W/open"
  local checks="" p
  # lan1's 8000 is the forward's inner port: open through the WAN address
  # only, not to a connection sent to lan1 itself.
  for p in "$wan:80" "$wan:22" "$wan:23" "$LAN1_IP:8000" "$LAN1_IP:8001" "$LAN2_IP:22" $closed; do
    (connects "$ISP" "${p%:*}" "${p#*:}" && echo "$p" >>"$W/open") &
    checks="$checks $!"
  done
  # shellcheck disable=SC2086
  wait $checks
  [ -s "$W/open" ] && fail "isp opens a new connection to $(tr '\n' ' ' <"$W/open")through the WAN"
  in_ns "$ISP" ip route del 192.168.1.0/24 2>/dev/null
  ok "lan1 $lan1ip, lan2 $lan2ip by their MACs; isp saw $wan; the forward reaches lan1${mgmt:+, remote management $wan:$mgmt the router}; the router's 80, 22, 23${mgmt:+ (and 192.168.1.1:80)} and the LAN (the forward's inner port too) closed to isp"
}

# init_stop, then nothing of the router is left: daemons, rules, bridges,
# PPP links, the WAN port's address.
stop_setup() {  # setup
  begin "$1: init_stop leaves no daemon, rule, bridge or link of the router"
  shutdown_check
  local rules
  rules=$(rtr iptables-save 2>/dev/null | grep -c "^-A")
  [ "$rules" = 0 ] || fail "$rules rules left after init_stop: $(rtr iptables-save | grep "^-A" | head -3 | tr '\n' ';')"
  [ -z "$(in_ns "$RTR" ip -o link show | grep -o ' ppp[0-9]*[:@]')" ] || fail "a PPP link stayed after init_stop"
  # The next start finds the port as from power-on: no lease or static
  # address of this one answers on the provider's network.
  local left
  left=$(in_ns "$RTR" ip -4 -o addr show dev ixp1 | awk '{print $4}' | tr '\n' ' ')
  [ -z "$left" ] || fail "ixp1 keeps $left after init_stop"
  ok "left by design: $(router_procs | awk '{print $1}' | sort -u | tr "\n" " ")"
}

# A PPP WAN: the stand-in pppd makes ppp0 with the concentrator's
# addresses; the link up, its address is the WAN's.
ppp_setup() {  # setup settings...
  local name=$1 t0 t1
  shift
  begin "$name: init_start with the $name WAN, the PPP link up"
  set_all "wan_proto=$name" ppp_username=lab ppp_passwd=lab-secret "$@"
  [ "$name" = l2tp_dhcp ] && set_all wan_proto=l2tp
  t0=$(now_ms)
  boot init_start
  waitfor 150 is_set wanup 1 || fail "the WAN is not up (wanup=$(nv wanup), wan_iface=$(nv wan_iface)): $(rtr grep -E 'pppd|pptp|xl2tpd' /var/log/messages | tail -3)"
  t1=$(now_ms)
  rtr ip -4 addr show dev ppp0 2>/dev/null | grep -q "inet $PPP_LOCAL peer $PPP_REMOTE" ||
    fail "ppp0 does not hold $PPP_LOCAL: $(rtr ip -4 addr show dev ppp0 2>&1)"
  rtr ip route show default | grep -q "dev ppp0" || fail "the default route is not on ppp0: $(rtr ip route show default)"
  wan_up_ms="$wan_up_ms $name $((t1 - t0)) ms,"
  ok "WAN up $((t1 - t0)) ms after init_start began"
}

# A tunnel's server stays reachable through the underlay, not through
# the tunnel it carries: the server (like a real one) takes no control
# traffic from inside its own tunnel, and the stand-ins drop the link
# after three missed checks.
tunnel_route() {  # setup port
  begin "$1: the tunnel server stays reachable through ixp1 with the link up"
  local r
  r=$(rtr ip route get "$TUNNEL_SERVER")
  echo "$r" | grep -q "dev ixp1" || fail "the route to the server $TUNNEL_SERVER is not through ixp1: $r"
  rtr timeout 2 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$TUNNEL_SERVER" "$2" 2>/dev/null ||
    fail "the router cannot reach the server's port $2"
  ok "$r"
}

setup_pppoe() {
  ppp_setup pppoe
  promises pppoe "$PPP_LOCAL" dev ppp0isp
  stop_setup pppoe
}
setup_pppoe_dual() {
  ppp_setup pppoe_dual pptp_use_dhcp=1
  local seen wan
  wan=$(rtr ip -4 -o addr show dev ixp1 | awk '{print $4}' | cut -d/ -f1)
  case $wan in 198.18.0.5[0-9]) ;; *) fail "ixp1 holds no lease of isp beside the link: '$wan'" ;; esac
  # isp's own host is on the port's network: it is reached, and reaches
  # the router, through the port's lease, not through the link.
  seen=$PPP_LOCAL promises pppoe_dual "$wan" via "$wan"
  stop_setup pppoe_dual
}
tunnel_static="wan_ipaddr=198.18.0.70 wan_netmask=255.255.255.0 wan_dns=198.18.0.1"
setup_pptp() {
  # shellcheck disable=SC2086
  ppp_setup pptp pptp_use_dhcp=0 $tunnel_static pptp_wan_gateway=198.18.0.1 \
    "pptp_server_name=$TUNNEL_SERVER" pptp_encrypt=0
  tunnel_route pptp 1723
  promises pptp "$PPP_LOCAL" dev ppp0isp
  stop_setup pptp
}
setup_l2tp() {
  # shellcheck disable=SC2086
  ppp_setup l2tp l2tp_use_dhcp=0 $tunnel_static l2tp_wan_gateway=198.18.0.1 \
    "l2tp_server_name=$TUNNEL_SERVER" l2tp_encrypt=0
  tunnel_route l2tp 1701
  promises l2tp "$PPP_LOCAL" dev ppp0isp
  stop_setup l2tp
}
setup_l2tp_dhcp() {
  ppp_setup l2tp_dhcp l2tp_use_dhcp=1 "l2tp_server_name=$TUNNEL_SERVER" l2tp_encrypt=0
  tunnel_route l2tp_dhcp 1701
  promises l2tp_dhcp "$PPP_LOCAL" dev ppp0isp
  stop_setup l2tp_dhcp
}

run_setups() {
  local s ran=""
  for s in $LAB_SETUPS; do
    [ -z "${SETUP:-}" ] || [ "$SETUP" = "$s" ] || continue
    "setup_$s"
    ran="$ran $s"
  done
  [ -n "$ran" ] || fail "no setup named '${SETUP:-}' (the setups: $LAB_SETUPS)"
  [ -n "$wan_up_ms" ] && { begin "figures: init_start begun to WAN up"; ok "${wan_up_ms%,}"; }
}

# Shaping (static WAN, htb): iperf3 from the LAN to the provider's far host
# through the router, TCP for three seconds after one left out. The rate
# isp's server received, kbit/s.
iperf_rate() {  # namespace port [iperf3 options]
  local ns=$1 port=$2
  shift 2
  in_ns "$ns" timeout 15 iperf3 -c "$FAR_HOST" -p "$port" -t 3 -O 1 -f k "$@" >"$W/iperf.$port" 2>&1
  awk '/receiver/ {for (i = 1; i < NF; i++) if ($(i + 1) == "Kbits/sec") print int($i)}' "$W/iperf.$port"
}
within() {  # rate limit percent [below]: rate within percent of limit (below: percent under it)
  [ -n "$1" ] && awk -v r="$1" -v l="$2" -v p="$3" -v b="${4:-$3}" 'BEGIN {exit !(r >= l * (1 - b / 100) && r <= l * (1 + p / 100))}'
}
# What the shaper promises is the ceiling; TCP's goodput through it also
# pays for headers and the sender's backing off, more so on a loaded
# machine, so a TCP measure may fall further short of the limit.
TCP_SHORT=20
UPLINK=2000
setup_shaping() {
  begin "shaping: init_start with a static WAN, the uplink shaped to $UPLINK kbit/s"
  set_all wan_proto=static wan_ipaddr=198.18.0.70 wan_netmask=255.255.255.0 wan_gateway=198.18.0.1 \
    wan_dns=198.18.0.1 wshaper_enable=1 wshaper_dev=WAN "wshaper_uplink=$UPLINK" wshaper_downlink=20000 \
    qos_type=0 svqos_ips= ixp1_txq=30
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  lease "$LAN1" lan1 || fail "lan1 got no lease"
  lease "$LAN2" lan2 || fail "lan2 got no lease"
  for p in 5201 5202; do in_ns "$ISP" iperf3 -s -D -B "$FAR_HOST" -p "$p" >/dev/null 2>&1; done
  local r r1 r2
  r=$(iperf_rate "$LAN1" 5201)
  within "$r" "$UPLINK" 10 "$TCP_SHORT" || fail "lan1 sent $r kbit/s through a $UPLINK kbit/s uplink"
  ok "no client classes: lan1 sent $r kbit/s"

  begin "shaping: two clients of the whole rate together within the uplink"
  set_all "svqos_ips=$LAN1_IP 0 0 0 0 | $LAN2_IP 0 0 0 0 |"
  rtr service firewall start >/dev/null 2>&1 || fail "service firewall start exited with status $?"
  # Each client offers UDP at twice the uplink, so that the classes, not
  # the senders, set the rates: all the data is in the clients' classes,
  # and their guarantees together must not exceed the uplink (TCP backs
  # off below what an over-committed tree lets through). The port's queue
  # of 30 packets (ixp1_txq, the leaf queues' length) keeps iperf3's
  # closing exchange, in the same class, from waiting seconds behind it.
  iperf_rate "$LAN1" 5201 -u -b "$((2 * UPLINK))k" >"$W/r1" & r1=$!
  iperf_rate "$LAN2" 5202 -u -b "$((2 * UPLINK))k" >"$W/r2" & r2=$!
  wait "$r1" "$r2"
  r1=$(cat "$W/r1") r2=$(cat "$W/r2")
  within "$((r1 + r2))" "$UPLINK" 10 || fail "lan1 $r1 and lan2 $r2 kbit/s: $((r1 + r2)) through a $UPLINK kbit/s uplink: $(tail -3 "$W/iperf.5201")"
  [ "$r1" -ge $((UPLINK / 4)) ] && [ "$r2" -ge $((UPLINK / 4)) ] ||
    fail "lan1 $r1 and lan2 $r2 kbit/s: one client starves the other"
  ok "lan1 $r1 + lan2 $r2 = $((r1 + r2)) kbit/s"

  begin "shaping: a client with its own limit gets it"
  set_all "svqos_ips=$LAN1_IP 500 0 0 0 |"
  rtr service firewall start >/dev/null 2>&1 || fail "service firewall start exited with status $?"
  # UDP offered at twice the limit: a TCP sender's own pacing would not
  # show the class's ceiling as plainly.
  r=$(iperf_rate "$LAN1" 5201 -u -b 1000k)
  within "$r" 500 10 || fail "lan1, limited to 500 kbit/s, sent $r kbit/s: $(tail -4 "$W/iperf.5201")"
  ok "lan1 limited to 500 kbit/s sent $r kbit/s"
  set_all svqos_ips= wshaper_enable=0 ixp1_txq=
  stop_setup shaping
}
