#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need.
# Quiet and quick when everything is there; refreshes the package lists only
# when something is missing.
#
#   scripts/install-deps.sh          the build machine's own build
#   scripts/install-deps.sh armhf    and the 32-bit ARM cross build with its
#                                    tests under user-mode emulation
set -eu
target=${1:-}
PKGS="build-essential cmake ninja-build pkg-config git
liblmdb-dev libfmt-dev libcrypt-dev libmd-dev libnl-genl-3-dev
libgtest-dev libgmock-dev googletest libbenchmark-dev
iproute2 iptables ebtables dropbear-bin snmpd util-linux procps dnsmasq-base
hostapd wpasupplicant iw
radvd wide-dhcpv6-client wide-dhcpv6-server inadyn ndisc6 busybox
openvpn openssl pptpd ppp pppoe xl2tpd
net-tools bird iperf3
graphviz librsvg2-bin chromium python3-jsonschema"
# The cross compiler, the target's -dev packages (multiarch) and the
# emulator that runs the ARM tests, with its binfmt_misc entry so that
# scripts can start ARM programs too.
ARMHF_PKGS="crossbuild-essential-armhf qemu-user qemu-user-binfmt
liblmdb-dev:armhf libfmt-dev:armhf libcrypt-dev:armhf libmd-dev:armhf
libnl-genl-3-dev:armhf libgtest-dev:armhf"
case "$target" in
  "") ;;
  armhf) PKGS="$PKGS $ARMHF_PKGS" ;;
  *) echo "usage: $0 [armhf]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The kernel hands ARM programs to the emulator once the entry that
# qemu-user-binfmt ships is registered. Where systemd runs, the package did
# that; elsewhere (a container, a chroot) it is done here, when the kernel
# allows it. Tests that need it say so when it is missing.
register_binfmt() {
  conf=/usr/lib/binfmt.d/qemu-arm.conf
  dir=/proc/sys/fs/binfmt_misc
  [ -r "$conf" ] || return 0
  [ -e "$dir/qemu-arm" ] && return 0
  [ -e "$dir/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || true
  [ -w "$dir/register" ] || [ -n "$SUDO" ] || { echo "binfmt_misc is not available: ARM programs run only through qemu-arm" >&2; return 0; }
  grep -v '^#' "$conf" | $SUDO tee "$dir/register" >/dev/null 2>&1 ||
    echo "cannot register qemu-arm with binfmt_misc: ARM programs run only through qemu-arm" >&2
}
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  [ "$target" = armhf ] && register_binfmt
  exit 0
fi
echo "installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
if [ "$target" = armhf ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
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
[ "$target" = armhf ] && register_binfmt
exit 0
