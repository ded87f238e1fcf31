#!/usr/bin/env bash
# The fixture board of the virtual router in a sandbox root:
#   scripts/make-board.sh <root> <build-dir>
# The board itself is described in scripts/fixture-board, which the tests
# read too: two on-chip Ethernet ports (ixp0 for the LAN, ixp1 for the WAN),
# the kernel's loopback interface,
# two Ethernet controllers on the PCI bus, an empty USB bus, the image
# skeleton of scripts/image-skeleton; no radios unless RADIOS=1, which adds two mac80211
# radios (phy0 2.4 GHz, phy1 dual-band 802.11ac), a fake `iw` that makes
# and removes the interfaces it is asked for and a fake `hostapd` that makes
# the interfaces of the extra access points (bss= lines) of its file.
set -euo pipefail
root=$1
bin=$(cd "$2" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/proc-table" "$root/bin" "$root/dev" "$root/etc" "$root/proc/bus/pci" \
  "$root/proc/bus/usb"
name="" ports=""
: >"$root/proc/bus/pci/devices"
: >"$root/proc/bus/usb/devices"
while read -r kind rest; do
  case "$kind" in
  name) name=$rest ;;
  port)
    read -r ifname mac <<<"$rest"
    ports="${ports:+$ports }$ifname"
    d=$root/sys/class/net/$ifname
    mkdir -p "$d"
    echo "$mac" >"$d/address"
    echo 0x1002 >"$d/flags"
    echo 1500 >"$d/mtu"
    ;;
  loopback)
    d=$root/sys/class/net/$rest
    mkdir -p "$d"
    echo 00:00:00:00:00:00 >"$d/address"
    echo 0x8 >"$d/flags"
    echo 65536 >"$d/mtu"
    ;;
  pci)
    read -r slot id irq bar <<<"$rest"
    printf '%s\t%s\t%s\t%s\n' "$slot" "$id" "$irq" "$bar" >>"$root/proc/bus/pci/devices"
    ;;
  usb) printf '%s\n' "$rest" >>"$root/proc/bus/usb/devices" ;;
  esac
done < <(grep -v "^#" "$src/scripts/fixture-board")
# The image skeleton, as `make install` lays it out (scripts/image-skeleton).
while read -r kind path a b; do
  case "$kind" in
  dir) mkdir -p "$root$path" ;;
  file)
    mkdir -p "$(dirname "$root$path")"
    install -m "$b" "$src/$a" "$root$path"
    ;;
  link)
    mkdir -p "$(dirname "$root$path")"
    ln -sfn "$a" "$root$path"
    ;;
  esac
done < <(grep -v "^#" "$src/scripts/image-skeleton")
printf '# fixture board of the virtual router\nname=%s\nports=%s\n' "$name" "$ports" >"$root/etc/board"
# The daemons' dialect (docs/boot.md): DAEMONS=stock for Debian's daemons.
if [ -n "${DAEMONS:-}" ]; then printf 'daemons=%s\n' "$DAEMONS" >>"$root/etc/board"; fi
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
  # hostapd ... <file>: each bss= line of the file is an interface the
  # daemon makes on the radio, with the bssid= line after it as its
  # address; the radio's own (interface=) came from iw.
  cat >"$root/bin/hostapd" <<'FAKE'
#!/bin/sh
r=$QUENLIT_ROOT
for conf; do :; done
[ -f "$r$conf" ] || exit 0
awk -F= '$1 == "bss" { if (b != "") print b; b = $2; next }
         $1 == "bssid" && b != "" { print b, $2; b = "" }
         END { if (b != "") print b }' "$r$conf" |
while read -r ifname mac; do
  case $ifname in '' | . | .. | */*) continue ;; esac
  mkdir -p "$r/sys/class/net/$ifname"
  [ -n "$mac" ] && echo "$mac" >"$r/sys/class/net/$ifname/address"
  echo 0x1002 >"$r/sys/class/net/$ifname/flags"
  echo 1500 >"$r/sys/class/net/$ifname/mtu"
done
exit 0
FAKE
  chmod 755 "$root/bin/hostapd"
fi
# The firmware commands the sequences run are this same program under
# other names: let them really run, as on the router.
for cmd in startservices stopservices startservice_f start_single_service; do
  printf '#!/bin/sh\nexec %q "$@"\n' "$bin/$cmd" >"$root/bin/$cmd"
  chmod 755 "$root/bin/$cmd"
done
