#!/usr/bin/env bash
# The fixture board of the virtual router in a sandbox root:
#   scripts/make-board.sh <root> <build-dir>
# Two on-chip Ethernet ports (ixp0 for the LAN, ixp1 for the WAN: the names
# the LAN bring-up expects of this board family), two Ethernet controllers
# on the PCI bus, an empty USB bus; no radios unless RADIOS=1, which adds
# two mac80211 radios (phy0 2.4 GHz, phy1 dual-band 802.11ac) and a fake
# `iw` that makes and removes the interfaces it is asked for.
set -euo pipefail
root=$1
bin=$(cd "$2" && pwd)
mkdir -p "$root/proc-table" "$root/bin" "$root/dev" "$root/etc" "$root/proc/bus/pci" \
  "$root/proc/bus/usb"
cat >"$root/etc/board" <<'EOF'
# fixture board of the virtual router
name=Virtual two-port router
ports=ixp0 ixp1
EOF
if [ "${RADIOS:-0}" = 1 ]; then
  cat >>"$root/etc/board" <<'BOARD'
radio=0 ath9k phy=0 bands=2g chains=3/3 mac=02:00:5e:20:00:01 caps=ldpc,stbc,atf,uapsd
radio=1 ath10k phy=1 bands=2g,5g chains=3/3 mac=02:00:5e:20:00:02 caps=ac,ldpc,stbc,vht160
BOARD
  for p in 0 1; do
    mkdir -p "$root/sys/class/ieee80211/phy$p/device/net"
    echo $p >"$root/sys/class/ieee80211/phy$p/index"
  done
  # iw <phyP> interface add <if> ...: the interface appears, as the kernel's
  # would; iw <if> del: it goes.
  cat >"$root/bin/iw" <<'FAKE'
#!/bin/sh
r=$QUENLIT_ROOT
case "$1 $2 $3" in
  phy*" interface add")
    mkdir -p "$r/sys/class/net/$4" "$r/sys/class/ieee80211/$1/device/net/$4"
    n=$(echo "$1" | tr -dc 0-9)
    k=$(ls "$r/sys/class/ieee80211/$1/device/net" | wc -l)
    printf '02:00:5e:2%s:00:%02x\n' "$n" "$k" >"$r/sys/class/net/$4/address"
    echo 0x1002 >"$r/sys/class/net/$4/flags" ;;
  *" del"*)
    rm -rf "$r/sys/class/net/$1"
    for d in "$r"/sys/class/ieee80211/phy*/device/net/"$1"; do rm -rf "$d"; done ;;
esac
exit 0
FAKE
  chmod 755 "$root/bin/iw"
fi
n=0
for mac in 02:00:5e:10:00:01 02:00:5e:10:00:02; do
  d=$root/sys/class/net/ixp$n
  mkdir -p "$d"
  echo "$mac" >"$d/address"
  echo 0x1002 >"$d/flags"
  echo 1500 >"$d/mtu"
  n=$((n + 1))
done
printf '0008\t80861229\t0\tf4000000\n0010\t80861229\t0\tf5000000\n' >"$root/proc/bus/pci/devices"
printf 'T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 2\n' \
  >"$root/proc/bus/usb/devices"
# The firmware commands the sequences run are this same program under
# other names: let them really run, as on the router.
for cmd in startservices stopservices startservice_f start_single_service; do
  printf '#!/bin/sh\nexec %q "$@"\n' "$bin/$cmd" >"$root/bin/$cmd"
  chmod 755 "$root/bin/$cmd"
done
# Read-only files of the firmware image that generated configurations
# include, where `make install` puts them.
src=$(cd "$(dirname "$0")/.." && pwd)
install -m 0444 "$src/netservices/rfc6761.conf" "$root/etc/rfc6761.conf"
install -m 0755 "$src/wan/cidrroute.sh" "$root/etc/cidrroute.sh"
