// post_sysinit, init_start, init_stop, init_restart and init_user through
// the real binary in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/version.h"
#include "sysinit/boot.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// The steps of a sequence as the trace shows them: the firmware commands
// and daemons it runs, its shell lines and signals.
Lines steps(const qntest::Sandbox& sb) {
  return qntest::steps(sb, {"exec", "shell", "kill"},
                       {"startservices", "stopservices", "startservice_f", "start_single_service",
                        "/etc/preinit", "/tmp/.rc_shutdown", "syslogd", "klogd", "resetbutton",
                        "ttraff", "httpd", "chilli", "wifidog"});
}

const Lines kInitStart = {
    "exec /etc/preinit",
    "exec syslogd -Z -L",
    "exec klogd",
    "exec resetbutton",
    // start_lan
    "kill KILL roaming_daemon",  // configure_wifi
    "exec startservices",
    // start_wan_boot for a DHCP WAN: the firewall, then the client
    "shell cat /proc/net/ip_conntrack_flush 2>&1",
    "shell cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1",
    // (the multicast proxy's stop: none runs)
    "kill TERM udhcpc",
    "exec ttraff",
    // (the hotspot and the portal: off)
    "shell /etc/postinit&",
    "exec httpd -n -S",
    // once more, after the web server: the one the boot launched ends first
    "kill TERM resetbutton",
    "exec resetbutton",
    "exec startservice_f modules_wait",
};

const Lines kInitStop = {
    "kill KILL udhcpc",
    "exec stopservices",
    "kill TERM radio_timer",
    "kill TERM ttraff",
    // stop_wan (the DHCP relay's stop: none runs)
    "kill TERM resetbutton",
    "exec /tmp/.rc_shutdown",  // the user's shut-down script, last
};

TEST(InitStart, BringsUpInOrderAndStopTakesItDown) {
  qntest::Sandbox sb;
  sb.set("wl_lazy_wds", "1");
  // What sysup is while the firmware's boot daemons start.
  sb.add_fake("startservices", std::string(QN_BUILD_DIR) +
                                   "/nvram get sysup > \"$QUENLIT_ROOT/tmp/sysup_seen\"\n");
  sb.add_process("udhcpc");
  sb.set("wan_proto", "dhcp");
  sb.set("rc_shutdown", "logger bye");
  sb.set("ttraff_enable", "1");
  EXPECT_EQ(sb.service({"init_start", "start"}).status, 0);
  EXPECT_EQ(steps(sb), kInitStart);
  EXPECT_EQ(sb.read("/tmp/sysup_seen"), "");  // unset
  EXPECT_EQ(sb.get("sysup"), "1");
  EXPECT_EQ(sb.get("wl0_lazy_wds"), "1");
  EXPECT_TRUE(sb.exists("/tmp/etc/passwd"));  // account files written again

  // The daemons it launched run (the sandbox's process table holds them).
  for (const char* daemon : {"ttraff", "resetbutton", "radio_timer"}) EXPECT_TRUE(sb.process_running(daemon)) << daemon;
  sb.clear_trace();
  EXPECT_EQ(sb.service({"init_stop", "start"}).status, 0);
  EXPECT_EQ(steps(sb), kInitStop);
  EXPECT_FALSE(sb.process_running("udhcpc"));
  EXPECT_EQ(sb.get("sysup"), "1");  // nothing here sets it back
}

TEST(InitStart, RadiosAtBoot) {
  struct Case {
    const char* button;
    const char* boot_off;
    bool off;
  };
  const Case cases[] = {{"1", "1", true}, {"1", "0", false}, {"0", "1", false}};
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    // Indicators wired to pins numbered after them.
    sb.write("/etc/board", "led=1 101\nled=16 116\nled=17 117\nled=18 118\nradio=0 ath9k\n");
    sb.add_iface("wlan0");
    sb.set("wlan0_channel", "2437");
    sb.set("radiooff_button", c.button);
    sb.set("radiooff_boot_off", c.boot_off);
    sb.service({"init_start", "start"});
    Lines s = sb.trace_lines({"exec"});
    bool off = std::count(s.begin(), s.end(), "exec ifconfig wlan0 down") == 1;
    bool on = std::count(s.begin(), s.end(), "exec ifconfig wlan0 up") == 1;
    EXPECT_EQ(off, c.off) << c.button << c.boot_off;
    EXPECT_EQ(on, !c.off) << c.button << c.boot_off;
    Lines pins;
    for (auto& l : sb.trace_lines({"write"}))
      if (l.rfind("write /sys/class/gpio/export ", 0) == 0) pins.push_back(l.substr(29));
    // 117: the first radio's security indicator, switched by the wireless
    // configuration.
    EXPECT_EQ(pins, c.off ? (Lines{"117", "116", "118", "101"}) : (Lines{"117", "101"}));
  }
}

TEST(InitOthers, RestartAndUser) {
  qntest::Sandbox sb;
  sb.set("wl_lazy_wds", "2");
  EXPECT_EQ(sb.service({"init_restart", "start"}).status, 0);
  EXPECT_EQ(sb.get("wl0_lazy_wds"), "2");
  EXPECT_TRUE(steps(sb).empty());

  // The user's services, then the hotspot and the portal when they are on.
  sb.clear_trace();
  sb.set_all({{"chilli_enable", "1"}, {"wd_enable", "1"}});
  EXPECT_EQ(sb.service({"init_user", "start"}).status, 0);
  EXPECT_EQ(steps(sb), (Lines{"exec start_single_service",
                              "exec chilli --statedir=/var/run/chilli1 "
                              "--pidfile=/var/run/chilli1/chilli.pid -c /tmp/chilli/chilli.conf",
                              "exec wifidog -c /tmp/wifidog/wifidog.conf"}));
}

// ---- post_sysinit ------------------------------------------------------

std::string prompt(const std::string& board) {
  return std::string(FIRMWARE_PRODUCT) + " v3.0-r" + std::to_string(FIRMWARE_REVISION) + " " +
         FIRMWARE_VARIANT + " " + FIRMWARE_NOTICE + "\nRelease: " + FIRMWARE_RELEASE_DATE +
         "\nBoard: " + board + "\n";
}

TEST(PostSysinit, FirstBoot) {
  qntest::Sandbox sb;
  std::string board;
  for (int led : {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 13, 16, 17, 18})
    board += "led=" + std::to_string(led) + " " + std::to_string(100 + led) + "\n";
  sb.write("/etc/board", board + "code=23318\nname=Test board\n");
  sb.add_process("httpd");
  EXPECT_EQ(sb.service({"post_sysinit", "start"}).status, 0);

  EXPECT_EQ(sb.get("ntp_done"), "0");
  EXPECT_EQ(sb.get("QN_BOARD"), "Test board");
  EXPECT_EQ(sb.get("lan_ipaddr"), "192.168.1.1");  // factory defaults loaded
  Lines pins, writes;
  for (auto& l : sb.trace_lines({"write"})) {
    if (l.rfind("write /sys/class/gpio/export ", 0) == 0) pins.push_back(l.substr(29));
    if (l.rfind("write /proc/sys/net/ipv4/ip_forward", 0) == 0 ||
        l.rfind("write /proc/sys/vm/", 0) == 0)
      writes.push_back(l);
  }
  EXPECT_EQ(pins, (Lines{"100", "108", "109", "101", "106", "111", "112", "113", "104", "103",
                         "107", "116", "117", "118"}));
  EXPECT_EQ(writes, (Lines{"write /proc/sys/net/ipv4/ip_forward 1",
                           "write /proc/sys/vm/dirty_writeback_centisecs 1500"}));
  EXPECT_EQ(sb.trace_lines({"hostname"}), Lines{"hostname quenlit"});
  EXPECT_EQ(sb.read("/tmp/loginprompt"), prompt("Test board"));
  EXPECT_EQ(sb.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
  // The web server is stopped after the host name is set.
  Lines t = sb.trace_lines({"hostname", "kill"});
  EXPECT_EQ(t, (Lines{"hostname quenlit", "kill TERM httpd"}));
  EXPECT_FALSE(sb.process_running("httpd"));

  // The first boot's reset dropped it; from the next boot on it is kept.
  sb.set("ntp_done", "1");
  sb.service({"post_sysinit", "start"});
  EXPECT_EQ(sb.get("vlan2hwname"), "et0");
  EXPECT_EQ(sb.get("ntp_done"), "0");
}

TEST(PostSysinit, HostNameAndBoardLine) {
  struct Case {
    const char* wan_hostname;
    const char* router_name;
    const char* alternate_name;  // nullptr: unset
    const char* host;
    const char* board;
  };
  const Case cases[] = {
      {"gw", "myrouter", nullptr, "gw", BOARD_GENERIC_NAME},
      {"", "myrouter", "Custom box", "myrouter", "Custom box"},
      {"", "", "", "quenlit", ""},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.set("sv_restore_defaults", "0");  // a configured store, kept as it is
    sb.set("wan_hostname", c.wan_hostname);
    sb.set("router_name", c.router_name);
    if (c.alternate_name != nullptr) sb.set("alternate_name", c.alternate_name);
    sb.service({"post_sysinit", "start"});
    EXPECT_EQ(sb.trace_lines({"hostname"}), Lines{std::string("hostname ") + c.host}) << c.host;
    EXPECT_EQ(sb.read("/tmp/loginprompt"), prompt(c.board)) << c.host;
  }
}

// Every key the boot stages read, holding what a hostile or broken
// configuration might: the boot goes through, and the login banner keeps
// its three lines.
TEST(Boot, HostileSettings) {
  const std::vector<std::string> keys = {
      "console_loglevel", "rate_control", "no_ath9k", "power_overdrive", "QN_BOARD",
      "svqos_aqd", "tcp_congestion_control", "wan_hostname", "router_name", "alternate_name",
      "wl_lazy_wds", "radiooff_button", "radiooff_boot_off", "vm.dirty_writeback_centisecs",
      "pcidrivers", "usbdrivers", "pci_detected", "usb_detected"};
  const std::vector<std::string> values = {
      "x\nBoard: injected\nroot::0:0::/:/bin/sh",
      "$(reboot);`reboot`|reboot&'\"\\",
      std::string(5000, 'A'),
      "-99999999999999999999",
      "%s%s%n%x",
      "\x1b[2J\r\x7f\xff",
  };
  for (const auto& v : values) {
    qntest::Sandbox sb;
    sb.add_iface("eth0", "00:11:22:33:44:55");
    sb.write("/proc/bus/pci/devices", "0010\t80861229\t0\n");
    sb.set("sv_restore_defaults", "0");
    for (const auto& k : keys) sb.set(k, v);
    for (const char* s : {"devinit", "sysinit", "post_sysinit", "init_start", "init_stop"}) {
      auto r = sb.service({s, "start"});
      EXPECT_EQ(r.status, 0) << s << " with " << v.substr(0, 20) << ": " << r.err;
    }
    auto banner = qntest::lines(sb.read("/tmp/loginprompt"));
    ASSERT_EQ(banner.size(), 3u) << v.substr(0, 20);
    EXPECT_EQ(banner[2].rfind("Board: ", 0), 0u);
    for (auto& l : sb.trace_lines({"shell"}))
      EXPECT_EQ(l.find("reboot"), std::string::npos) << l;
  }
}

}  // namespace
