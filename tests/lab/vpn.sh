# The VPN setups of the lab (sourced by tests/lab/lab.sh; docs/lab.md): the
# router's OpenVPN server in each mode its settings offer, with Debian's
# openvpn as the client on the provider's side, and the router's OpenVPN
# client against a Debian openvpn server there. Both boot with a static WAN.
VPN_WAN=198.18.0.70
vpn_wan="wan_proto=static wan_ipaddr=$VPN_WAN wan_netmask=255.255.255.0 wan_gateway=198.18.0.1 wan_dns=198.18.0.1"
# The Debian server's side: its tunnel network, the DNS servers it pushes
# (three: the split DNS must take the first of them), and a network behind
# it that it pushes a route to.
VPN_SRV_NET=10.9.0 VPN_DNS=10.9.0.53 VPN_BEHIND=198.19.9.1

# A CA, a server and a client certificate, the TLS key and a static key,
# made once for both setups, each file 0600 from its creation. They never
# reach a command line or the lab's output.
vpn_keys() {
  [ -s "$W/vpn/static.key" ] && return 0
  mkdir -m 700 "$W/vpn"
  (
    umask 077
    cd "$W/vpn" || exit 1
    ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
    # shellcheck disable=SC2086
    openssl req -x509 $ec -keyout ca.key -out ca.crt -subj /CN=lab-ca -days 2 || exit 1
    for n in server client; do
      u=clientAuth
      [ $n = server ] && u=serverAuth
      printf 'keyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=%s\n' $u >$n.ext
      # shellcheck disable=SC2086
      openssl req $ec -keyout $n.key -out $n.csr -subj /CN=lab-$n &&
        openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $n.crt -days 2 \
          -extfile $n.ext || exit 1
    done
    openvpn --genkey secret ta.key && openvpn --genkey secret static.key
  ) >"$W/vpn-keys.log" 2>&1 || fail "the keys and certificates could not be made: $(tail -2 "$W/vpn-keys.log")"
}

# Settings that hold files of $W/vpn, through the store's import on
# standard input, escaped as an export writes them.
vpn_import() {  # key=file...
  local kv
  for kv; do
    printf '%s=' "${kv%%=*}"
    sed 's/\\/\\\\/g' "$W/vpn/${kv#*=}" | awk '{printf "%s\\n", $0}'
    echo
  done | rtr nvram import - >/dev/null 2>&1 || fail "nvram import of the VPN keys and certificates"
}

# One of Debian's openvpn daemons on isp, in the background, logging to
# $W/<name>.log; its pid in $W/<name>.pid.
vpn_peer() {  # name config-text
  (umask 077; printf '%s\n' "$2" >"$W/vpn/$1.conf")
  rm -f "$W/$1.log" "$W/$1.pid"
  in_ns "$ISP" openvpn --config "$W/vpn/$1.conf" --log "$W/$1.log" --writepid "$W/$1.pid" --daemon \
    >"$W/$1.out" 2>&1 || fail "Debian's openvpn refused $1.conf: $(tail -3 "$W/$1.out" "$W/$1.log")"
}
# Up: with TLS, once the server's pushed options are applied; with a
# static key, once its own are (it hears from the router only when the
# router has something to send).
vpn_peer_up() { grep -q "Initialization Sequence Completed" "$W/$1.log" 2>/dev/null; }
vpn_peer_ready() { grep -q "UDPv4 link remote" "$W/$1.log" 2>/dev/null; }
vpn_gone() { ! kill -0 "$1" 2>/dev/null; }
vpn_peer_end() {  # name: TERM, and wait for it to go
  local pid
  pid=$(cat "$W/$1.pid" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null
  waitfor 30 vpn_gone "$pid" || fail "Debian's openvpn $1 did not end"
}

# The client's file for a mode of the router's server: the tunnel device
# (tun or tap), TLS with the router's certificate checked, or the static
# key with the addresses the router's side expects.
vpn_client_conf() {  # tls|static tun|tap
  local d=$W/vpn
  printf '%s\n' "dev vpnc0" "dev-type $2" "remote $VPN_WAN 1194" "proto udp4" nobind "auth SHA256" \
    "tun-mtu 1400" "verb 3" disable-dco "connect-retry 1"
  if [ "$1" = tls ]; then
    printf '%s\n' client "ca $d/ca.crt" "cert $d/client.crt" "key $d/client.key" "tls-auth $d/ta.key 1" \
      "remote-cert-tls server"
  else
    printf '%s\n' "secret $d/static.key" "cipher AES-256-CBC"
    if [ "$2" = tun ]; then
      printf '%s\n' "topology subnet" "ifconfig 10.8.0.2 255.255.255.0" "route 192.168.1.0 255.255.255.0 10.8.0.1"
    else
      echo "ifconfig 192.168.1.150 255.255.255.0"
    fi
  fi
}

# One mode of the router's server: its settings and the service's
# restart, as a user changes it, then the client on isp reaches lan1's
# server that nothing forwards (8001), and lan1 sees the client's tunnel
# address.
vpn_server_mode() {  # label tls|static tun|tap address-lan1-sees [settings...]
  local label=$1 kind=$2 dev=$3 seen=$4 out
  shift 4
  begin "vpn_server: $label: Debian's openvpn on isp reaches lan1 through the tunnel"
  if [ $# -gt 0 ]; then
    set_all "$@"
    rtr service openvpnserver restart >"$W/ovpn-restart.out" 2>&1 ||
      fail "service openvpnserver restart exited with status $?"
    waitfor 30 rtr pidof openvpnserver >/dev/null ||
      fail "the server is not running: $(rtr grep -i openvpn /var/log/messages | tail -3)"
  fi
  vpn_peer vpnc "$(vpn_client_conf "$kind" "$dev")"
  local up=vpn_peer_up
  [ "$kind" = static ] && up=vpn_peer_ready
  waitfor 100 "$up" vpnc || fail "the client did not connect within 10 s: $(grep -v '^$' "$W/vpnc.log" | tail -3)"
  # lan1's server listens on IPv6 as well: it sees an IPv4 peer as ::ffff:<address>.
  out=$(fetch "$ISP" "http://$LAN1_IP:8001/cgi-bin/who" | sed 's/\[::ffff:\(.*\)\]$/\1/')
  [ "$out" = "from $seen" ] || fail "the client fetching lan1's page got '$out', not 'from $seen': $(tail -3 "$W/vpnc.log")"
  vpn_peer_end vpnc
  ok "lan1 saw the client's $seen"
}

# init_stop leaves no tunnel device, policy rule or route of table 10.
vpn_stopped() {  # setup
  begin "$1: no tun or tap device, no policy rule or route of table 10 after init_stop"
  local devs
  devs=$(in_ns "$RTR" ip -o link show type tun | awk -F': ' '{print $2}')
  [ -z "$devs" ] || fail "tunnel devices left: $devs"
  rtr ip rule show | grep -qw "lookup 10" && fail "a policy rule stayed: $(rtr ip rule show | grep -w "lookup 10")"
  [ -z "$(rtr ip route show table 10 2>/dev/null)" ] || fail "routes of table 10 stayed: $(rtr ip route show table 10 | tr '\n' ';')"
  ok
}

setup_vpn_server() {
  begin "vpn_server: init_start with a static WAN and the OpenVPN server (TLS, tun) started by the boot"
  vpn_keys
  mkdir -p "$W/lan1www/cgi-bin"
  cp "$W/isp/cgi-bin/who" "$W/lan1www/cgi-bin/who"
  # shellcheck disable=SC2086
  set_all $vpn_wan openvpn_enable=1 openvpn_onwan=0 openvpn_tls_btn=0 openvpn_tuntap=tun openvpn_redirgate=2
  vpn_import openvpn_ca=ca.crt openvpn_crt=server.crt openvpn_key=server.key openvpn_tlsauth=ta.key \
    openvpn_static=static.key
  in_ns "$RTR" ip addr flush dev ixp1
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  waitfor 30 rtr pidof openvpnserver >/dev/null ||
    fail "the OpenVPN server is not running after the boot: $(rtr grep -i openvpn /var/log/messages | tail -3 | grep . || echo "no line of it in the log")"
  ok
  # The VPN server's port is open, the router's others closed: the
  # promises check those, the tunnels below the server's.
  promises vpn_server "$VPN_WAN" via "$VPN_WAN"
  vpn_server_mode "TLS, tun" tls tun 10.8.0.2
  vpn_server_mode "static key, tun" static tun 10.8.0.2 openvpn_tls_btn=2
  # A bridged client is on the LAN itself: a pushed route to the LAN would
  # send its traffic to lan1 through the router (and its translation).
  vpn_server_mode "TLS, tap" tls tap 192.168.1.150 openvpn_tls_btn=0 openvpn_tuntap=tap openvpn_redirgate=0
  vpn_server_mode "static key, tap" static tap 192.168.1.150 openvpn_tls_btn=2
  stop_setup vpn_server
  vpn_stopped vpn_server
  set_all openvpn_enable=0
}

setup_vpn_client() {
  begin "vpn_client: init_start with a static WAN and the OpenVPN client to a Debian server on isp"
  vpn_keys
  # The server's side: the pushed DNS server answers a name only it knows
  # (and the provider's, as the provider's does); a web server behind it.
  in_ns "$ISP" ip addr add "$VPN_DNS/32" dev lo
  in_ns "$ISP" ip addr add "$VPN_BEHIND/32" dev lo
  in_ns "$ISP" dnsmasq --conf-file=/dev/null --no-hosts --no-resolv --bind-interfaces \
    "--listen-address=$VPN_DNS" --address=/intranet.vpn.example/10.9.0.80 \
    --address=/www.isp.example/198.18.0.1 --pid-file="$W/vpn-dnsmasq.pid" ||
    fail "the tunnel's DNS server did not start"
  in_ns "$ISP" "$bb" httpd -p "$VPN_BEHIND:80" -h "$W/isp" || fail "the web server behind the VPN server did not start"
  local d=$W/vpn
  vpn_peer vpns "$(printf '%s\n' "dev vpns0" "dev-type tun" "local 198.18.0.1" "port 1194" "proto udp4" \
    "topology subnet" "server $VPN_SRV_NET.0 255.255.255.0" "ca $d/ca.crt" "cert $d/server.crt" \
    "key $d/server.key" "dh none" "tls-auth $d/ta.key 0" "auth SHA256" "tun-mtu 1400" "keepalive 10 60" \
    "verb 3" disable-dco "push \"route ${VPN_BEHIND%.*}.0 255.255.255.0\"" \
    "push \"dhcp-option DNS $VPN_DNS\"" "push \"dhcp-option DNS $VPN_SRV_NET.54\"" \
    "push \"dhcp-option DNS $VPN_SRV_NET.55\"")"
  waitfor 50 vpn_peer_up vpns || fail "Debian's openvpn server did not start: $(tail -3 "$W/vpns.log")"
  in_ns "$ISP" "$bb" httpd -p "$VPN_SRV_NET.1:80" -h "$W/isp" || fail "the VPN server's web server did not start"
  # Policy routing for lan1 alone, its lookups to the tunnel's server.
  # shellcheck disable=SC2086
  set_all $vpn_wan openvpn_enable=0 openvpncl_enable=1 openvpncl_remoteip=198.18.0.1 openvpncl_tls_btn=0 \
    openvpncl_spbr=1 openvpncl_splitdns=1 "openvpncl_route=$LAN1_IP"
  vpn_import openvpncl_ca=ca.crt openvpncl_client=client.crt openvpncl_key=client.key openvpncl_tlsauth=ta.key
  in_ns "$RTR" ip addr flush dev ixp1
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  # The tunnel is up once its route-up ran: it leaves the gateway file.
  waitfor 100 rtr test -s /tmp/gateway.txt ||
    fail "the tunnel did not come up within 10 s: $(rtr grep -i openvpn /var/log/messages | tail -3)"
  lease "$LAN1" lan1 || fail "lan1 got no lease: $(tail -2 "$W/lan1.udhcpc")"
  lease "$LAN2" lan2 || fail "lan2 got no lease: $(tail -2 "$W/lan2.udhcpc")"
  ok "tun1 $(rtr ip -4 -o addr show dev tun1 | awk '{print $4}')"

  begin "vpn_client: the policy rule, table 10 and the split DNS redirections are in the kernel"
  local tunip rules out r
  tunip=$(rtr ip -4 -o addr show dev tun1 | awk '{print $4}' | cut -d/ -f1)
  rtr ip rule show | grep -q "from $LAN1_IP lookup 10" || fail "no policy rule for lan1: $(rtr ip rule show | tr '\n' ';')"
  for r in 0.0.0.0/1 128.0.0.0/1; do
    rtr ip route show table 10 | grep -q "^$r via $VPN_SRV_NET.1 dev tun1" ||
      fail "table 10 has no route $r through the tunnel: $(rtr ip route show table 10 | tr '\n' ';')"
  done
  rules=$(rtr iptables-save -t nat | grep -c -- "-s $LAN1_IP/32 -p \(udp\|tcp\) -m \(udp\|tcp\) --dport 53 -j DNAT --to-destination $VPN_DNS$")
  [ "$rules" = 2 ] || fail "$rules of lan1's two DNS redirections to $VPN_DNS: $(rtr iptables-save -t nat | grep DNAT | tr '\n' ';')"
  ok "from $LAN1_IP lookup 10; 0.0.0.0/1 and 128.0.0.0/1 via $VPN_SRV_NET.1; DNS of $LAN1_IP to $VPN_DNS"

  begin "vpn_client: lan1 goes out through the tunnel, lan2 through the WAN; both reach the server's network"
  out=$(fetch "$LAN1" "http://$FAR_HOST/cgi-bin/who")
  [ "$out" = "from $tunip" ] || fail "isp's far host saw lan1 as '$out', not 'from $tunip' (the tunnel)"
  out=$(fetch "$LAN2" "http://$FAR_HOST/cgi-bin/who")
  [ "$out" = "from $VPN_WAN" ] || fail "isp's far host saw lan2 as '$out', not 'from $VPN_WAN' (the WAN)"
  local ns host
  for ns in "$LAN1" "$LAN2"; do
    for host in "$VPN_SRV_NET.1" "$VPN_BEHIND"; do
      out=$(fetch "$ns" "http://$host/cgi-bin/who")
      [ "$out" = "from $tunip" ] || fail "$host of the server's side saw ${ns#"$tag"} as '$out', not 'from $tunip'"
    done
  done
  ok "isp's far host saw lan1 from $tunip and lan2 from $VPN_WAN; the server ($VPN_SRV_NET.1) and $VPN_BEHIND behind it saw both from $tunip"

  begin "vpn_client: lan1's lookups go to the tunnel's DNS server, lan2's to the router's"
  out=$(in_ns "$LAN1" timeout 5 "$bb" nslookup intranet.vpn.example 192.168.1.1 2>&1)
  echo "$out" | grep -q "Address: 10.9.0.80$" || fail "lan1's lookup did not reach the tunnel's server: $out"
  out=$(in_ns "$LAN2" timeout 5 "$bb" nslookup intranet.vpn.example 192.168.1.1 2>&1)
  echo "$out" | grep -q "10.9.0.80" && fail "lan2's lookup reached the tunnel's server: $out"
  ok
  stop_setup vpn_client
  vpn_stopped vpn_client
  vpn_peer_end vpns
  set_all openvpncl_enable=0
}
