// The first boot stage: kernel file systems, /dev and the run-time tree.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "sysinit/boot.h"

namespace {

void make_char_node(const char* path, unsigned major, unsigned minor) {
  sys::mknod(path, S_IFCHR | 0644, makedev(major, minor));
}

}  // namespace

int start_devinit() {
  sys::remove("/etc/nvram/.lock");

  sys::mount("proc", "/proc", "proc", 0, "");
  sys::mount("sysfs", "/sys", "sysfs", 0, "");
  sys::mount("debugfs", "/sys/kernel/debug", "debugfs", 0, "");
  sys::mount("ramfs", "/tmp", "ramfs", 0, "");

  qn_system("echo >/proc/sys/kernel/hotplug");
  qn_system("mount -t tmpfs -o size=512K none /dev");

  make_char_node("/dev/console", 5, 1);
  make_char_node("/dev/null", 1, 3);
  // An existing one keeps its mode; a new one gets exactly 0700, whatever
  // the umask of the init program.
  if (!sys::is_dir("/dev/pts") && sys::mkdir_p("/dev/pts", 0700)) sys::chmod("/dev/pts", 0700);
  make_char_node("/dev/nvram", 229, 0);
  make_char_node("/dev/watchdog", 10, 130);
  sys::mount("devpts", "/dev/pts", "devpts", 0, "");
  sys::mount("usbfs", "/proc/bus/usb", "usbfs", 0, "");

  sys::private_dir("/tmp/www", 0700);
  sys::remove("/tmp/nvram/.lock");
  sys::private_dir("/tmp/nvram", 0700);
  // Only where others must be able to write is a directory open to all,
  // and then with the sticky bit: nobody removes or replaces what is not
  // theirs.
  for (const char* d : {"/tmp/var", "/tmp/services", "/tmp/eap_identities", "/var/lock",
                        "/var/lock/subsys", "/var/log", "/var/run"})
    sys::private_dir(d, 0755);
  sys::private_dir("/var/tmp", 01777);

  std::fputs("starting hotplug\n", stderr);
  qn_system("/etc/hotplug2.startup");

  std::string aqd = nvram_safe_get("svqos_aqd");
  const char* module = "sch_sfq";
  const char* qdisc = "sfq";
  if (aqd == "codel") {
    module = "sch_codel";
    qdisc = "codel";
  } else if (aqd == "fq_codel") {
    module = "sch_fq_codel";
    qdisc = "fq_codel";
  } else if (aqd == "pie") {
    module = "sch_pie";
    qdisc = "pie";
  }
  insmod(module);
  writeprocsysnet("core/default_qdisc", qdisc);
  // BBR paces its packets and wants a fair queue under it.
  if (nvram_match("tcp_congestion_control", "bbr"))
    writeprocsysnet("core/default_qdisc", "fq_codel");

  std::fputs("done\n", stderr);
  return 0;
}
