#!/bin/sh
# Installs the classless static routes of a DHCP lease.
#
#   /etc/cidrroute.sh <route list file>
#
# The file holds the routes the DHCP client was given: first the words
# "interface <name>", the interface of the lease they belong to, then pairs
# of words "<network>/<length> <gateway>" (one pair a line, or several on
# one line). A gateway of 0.0.0.0 is a route on the link itself, through
# that interface. The interface is the file's, never the caller's: the
# lists are installed again by whoever sets the routes up, from whatever
# event. The lease comes from a server on the Internet: a pair whose words
# are not a network and an address is left out, and nothing of the file
# is ever run.
set -f
file=${1:-}
[ -n "$file" ] && [ -r "$file" ] || exit 0

octet() {
  case $1 in
    '' | *[!0-9]* | ????*) return 1 ;;
  esac
  [ "$1" -le 255 ]
}
is_ipv4() {
  old_ifs=$IFS
  IFS=.
  # shellcheck disable=SC2086
  set -- $1
  IFS=$old_ifs
  [ $# -eq 4 ] && octet "$1" && octet "$2" && octet "$3" && octet "$4"
}
is_net() {
  case $1 in
    */*) ;;
    *) return 1 ;;
  esac
  len=${1#*/}
  case $len in
    '' | *[!0-9]* | ???*) return 1 ;;
  esac
  [ "$len" -le 32 ] && is_ipv4 "${1%/*}"
}
status=0
# shellcheck disable=SC2046
set -- $(tr -s ' \t\r\n' '    ' <"$file")
dev=
if [ $# -ge 2 ] && [ "$1" = interface ]; then
  case $2 in
    '' | -* | *[!A-Za-z0-9._@-]*) ;;
    *) dev=$2 ;;
  esac
  shift 2
fi
while [ $# -ge 2 ]; do
  net=$1 gw=$2
  shift 2
  if ! is_net "$net" || ! is_ipv4 "$gw"; then
    logger -t cidrroute "route '$net $gw' left out: not a network and an address" 2>/dev/null
    continue
  fi
  if [ "$gw" = 0.0.0.0 ]; then
    [ -n "$dev" ] || continue
    ip route replace "$net" dev "$dev" || status=1
  elif [ -n "$dev" ]; then
    ip route replace "$net" via "$gw" dev "$dev" || status=1
  else
    ip route replace "$net" via "$gw" || status=1
  fi
done
exit $status
