#!/usr/bin/env bash
# The lab router's commands: the router's BusyBox commands are Debian's
# busybox applets, and the firmware's own tools, which a stock system does
# not have, are the small stand-ins below. This file is the one place that
# lists them.
#   standins.sh <bin dir of the lab image>
#
# stand-in            what the firmware's program does    what the stand-in does
# insmod rmmod        load and unload kernel modules      nothing: the lab never
# modprobe lsmod                                          touches the host's kernel
# gratarp             gratuitous ARP on the LAN           nothing
# radio_timer wland   radio schedule and supervision       nothing (the lab has no radios)
# ledtool             blinks an indicator                 nothing
# wrtbwmon            traffic accounting                  nothing
# resetbutton         watches the reset button            sleeps until stopped
# watchdog            feeds the hardware watchdog         sleeps until stopped (never
#                                                         the host's /dev/watchdog)
# klogd               copies the kernel log               sleeps until stopped (the
#                                                         host's kernel log stays unread)
# ttraff process_monitor notifier nstxd wol iptqueue
#                     firmware daemons                    sleep until stopped
# syslogd             the system log (knows -Z)            BusyBox's syslogd without -Z
# httpd               the web administration server       BusyBox's httpd on the
#                                                         ports it is given, serving /www
# hotplug2.startup, preinit, postinit (in /etc)           nothing
set -eu
bin=$1
etc=$(dirname "$bin")/etc
not_here="busybox ip tc reboot halt poweroff init linuxrc watchdog hwclock insmod rmmod
modprobe depmod lsmod mdev swapon swapoff fsfreeze blkdiscard fdisk mke2fs mkswap mkdosfs
losetup klogd httpd syslogd setpriv nsenter unshare chroot switch_root pivot_root run-init"
for a in $(busybox --list); do
  case " $(echo $not_here) " in *" $a "*) continue ;; esac
  ln -sf /usr/bin/busybox "$bin/$a"
done

standin() {  # name body
  printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
  chmod 755 "$bin/$1"
}
for t in insmod rmmod modprobe lsmod gratarp ledtool wrtbwmon radio_timer wland; do standin "$t" "exit 0"; done
# A daemon that stays until it is stopped, under its own name, as the
# firmware's do (it detaches: the launch returns at once).
for d in resetbutton watchdog klogd ttraff process_monitor notifier nstxd wol iptqueue; do
  cat >"$bin/$d" <<'EOF'
#!/usr/bin/bash
[ "$1" = --run ] || { "$0" --run "$@" </dev/null >/dev/null 2>&1 & exit 0; }
exec -a "${0##*/}" /usr/bin/sleep infinity
EOF
  chmod 755 "$bin/$d"
done
# The web server: "httpd [-n] [-S] -p <port> [-m <port>]"; BusyBox's httpd
# under the name httpd, so the stop protocol finds it.
cat >"$bin/httpd" <<'EOF'
#!/usr/bin/bash
port=80
while [ $# -gt 0 ]; do
  case $1 in -p) port=$2; shift ;; esac
  shift
done
mkdir -p /tmp/www
echo "lab router" >/tmp/www/index.html
exec -a httpd /usr/bin/busybox -p "$port" -h /tmp/www
EOF
chmod 755 "$bin/httpd"
cat >"$bin/syslogd" <<'EOF'
#!/usr/bin/bash
args=()
for a; do [ "$a" = -Z ] || args+=("$a"); done
exec -a syslogd /usr/bin/busybox "${args[@]}"
EOF
chmod 755 "$bin/syslogd"
for f in hotplug2.startup preinit postinit; do
  printf '#!/bin/sh\nexit 0\n' >"$etc/$f"
  chmod 755 "$etc/$f"
done
