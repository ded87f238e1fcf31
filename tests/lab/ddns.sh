# The dynamic DNS setup of the lab (sourced by tests/lab/lab.sh after
# wan.sh; docs/lab.md): the router on its static WAN with the updater on
# (Debian's inadyn reading the router's file), a stand-in provider of the
# owner's own kind (server and path) on the provider's side.
# The provider's update server: a host of the provider's beyond its link,
# named in the provider's DNS server (lab.sh).
DDNS_SERVER=198.19.0.3 DDNS_SERVER_NAME=ddns.isp.example
DDNS_USER=labddns DDNS_HOST=router.dyn.example DDNS_WAN=198.18.0.70

# The provider: BusyBox's httpd checks the account's password (only its
# MD5 crypt is in the server's file) before the update script runs; the
# script records each request it gets (source, account, query) with its
# answer, a server error while the count in ddns/fail is above 0.
ddns_provider() {
  local d=$W/ddns
  mkdir -p "$d/www/cgi-bin"
  : >"$d/requests"
  echo 0 >"$d/fail"
  echo "/cgi-bin/update:$DDNS_USER:$($bb httpd -m "$DDNS_PASS")" >"$d/httpd.conf"
  chmod 600 "$d/httpd.conf"
  cat >"$d/www/cgi-bin/update" <<EOF2
#!/bin/sh
n=\$(cat "$d/fail")
if [ "\$n" -gt 0 ]; then
  echo \$((n - 1)) >"$d/fail"
  echo "\$REMOTE_ADDR \$REMOTE_USER \$QUERY_STRING error" >>"$d/requests"
  printf 'Status: 500 Internal Server Error\\r\\nContent-Type: text/plain\\r\\n\\r\\n911\\n'
  exit 0
fi
echo "\$REMOTE_ADDR \$REMOTE_USER \$QUERY_STRING good" >>"$d/requests"
printf 'Content-Type: text/plain\\r\\n\\r\\ngood\\n'
EOF2
  chmod 755 "$d/www/cgi-bin/update"
  in_ns "$ISP" ip addr add "$DDNS_SERVER/32" dev lo || fail "the update server's address"
  in_ns "$ISP" $bb httpd -p "$DDNS_SERVER:80" -h "$d/www" -c "$d/httpd.conf" ||
    fail "the provider's update server did not start"
}
ddns_requests() { grep -c . "$W/ddns/requests"; }
ddns_has() { [ "$(ddns_requests)" -ge "$1" ]; }
# The updater's own word on when it tries again after a failed update:
# at its next check, every 600 s (the router's file: period = 600).
ddns_retry_told() { rtr grep -q "inadyn.*Will retry again in 600 sec" /var/log/messages; }
ddns_recorded() { is_set ddns_cache "$DDNS_WAN"; }
ddns_log() { rtr grep inadyn /var/log/messages 2>/dev/null | tail -"${1:-3}" | tr '\n' ';'; }
# The n-th request is the router's update of its host name with its WAN
# address, from that address, with the account's credentials, and got
# the answer given.
ddns_request_is() {  # n answer
  local line want="$DDNS_WAN $DDNS_USER hostname=$DDNS_HOST&myip=$DDNS_WAN $2"
  line=$(sed -n "$1p" "$W/ddns/requests")
  [ "$line" = "$want" ] || fail "request $1 at the provider was '$line', not '$want'"
}

setup_ddns() {
  begin "ddns: init_start with a static WAN and dynamic DNS on; the provider's first answer is an error"
  DDNS_PASS=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  ddns_provider
  echo 1 >"$W/ddns/fail"
  set_all wan_proto=static "wan_ipaddr=$DDNS_WAN" wan_netmask=255.255.255.0 wan_gateway=198.18.0.1 \
    wan_dns=198.18.0.1 wshaper_enable=0 ddns_enable=5 "ddns_username_5=$DDNS_USER" \
    "ddns_passwd_5=$DDNS_PASS" "ddns_hostname_5=$DDNS_HOST" "ddns_custom_5=$DDNS_SERVER_NAME" \
    "ddns_path_5=/cgi-bin/update?hostname=%h&myip=%i" ddns_ssl=0 ddns_wan_ip=1 ddns_force=10
  boot init_start
  waitfor 100 is_set wanup 1 || fail "the static WAN is not up (wanup=$(nv wanup))"
  waitfor 100 ddns_has 1 || fail "no update reached the provider: $(ddns_log)"
  ddns_request_is 1 error
  ok "the update of $DDNS_HOST to $DDNS_WAN reached $DDNS_SERVER_NAME with the account's credentials"

  begin "ddns: the failed update is retried at the next check; the updater's check-now signal brings it sooner"
  waitfor 30 ddns_retry_told || fail "the updater did not schedule its retry in 600 s: $(ddns_log)"
  # The retry is the updater's next check, 600 s on. Its check-now signal
  # (what a new lease would send it) runs that same check at once: the
  # lab brings the time forward, the retry is the updater's own.
  local pid
  pid=$(rtr cat /var/run/inadyn.pid 2>/dev/null)
  [ -n "$pid" ] && rtr kill -USR2 "$pid" || fail "no updater runs after the failed update: $(ddns_log)"
  waitfor 100 ddns_has 2 || fail "the retry did not reach the provider: $(ddns_log)"
  ddns_request_is 2 good
  waitfor 30 ddns_recorded || fail "the router did not record the registered address (ddns_cache='$(nv ddns_cache)')"
  is_set ddns_hostname_buf "$DDNS_HOST" || fail "the router did not record the account of the update"
  ok "the retry got 'good'; the router keeps $DDNS_WAN as registered"

  begin "ddns: the updater started again with the same account and address sends no update"
  # The start puts the router's record of the update (ddns_cache) back in
  # the updater's cache: the name already points at the address. The
  # first update above went out well within the time waited here.
  rtr service ddns stop >/dev/null 2>&1
  rtr service ddns start >/dev/null 2>&1 || fail "service ddns start exited with status $?"
  waitfor 30 rtr pidof inadyn >/dev/null || fail "the updater did not start again: $(ddns_log)"
  sleep 1.5
  [ "$(ddns_requests)" = 2 ] || fail "the restart sent another update: $(sed -n 3p "$W/ddns/requests")"
  ok

  stop_setup ddns
  rtr test -e /var/run/inadyn.pid && fail "the updater's pid file stayed after init_stop"
  set_all ddns_enable=0
}
