#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# Quiet and quick when everything is there; refreshes the package lists only
# when something is missing.
set -eu
PKGS="build-essential cmake ninja-build pkg-config git
liblmdb-dev libfmt-dev libcrypt-dev libssl-dev libnl-genl-3-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
iproute2 iptables ebtables dropbear-bin snmpd util-linux procps dnsmasq-base
hostapd wpasupplicant iw
radvd wide-dhcpv6-client wide-dhcpv6-server inadyn ndisc6 busybox
openvpn openssl pptpd ppp pppoe xl2tpd
net-tools bird"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# snmpd, dropbear, openvpn and pptpd must not start services on the build machine: a
# policy that refuses service starts, for the install only.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  $SUDO sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy" && own_policy=1
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
[ -n "$own_policy" ] && $SUDO rm -f "$policy"
exit 0
