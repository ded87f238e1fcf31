// Supervision of the radios' daemons, mesh parameters, radio switching,
// the radio timer and the wireless daemon, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"
#include "wireless/wireless.h"

using namespace std::string_literals;

namespace {

using wifitest::Lines;

// Other kinds of trace line are dropped here, because the cases compare the whole list for
// equality and an unrelated line would fail them.
Lines kinds(const qntest::Sandbox& sb) {
  return sb.trace_lines({"exec", "kill", "log", "ifaddr"});
}

// The start command as the trace shows it. It names the same pid file that the cases below fill
// in, so a changed path has to change in both places.
const std::string kHostapd = "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf";

// A pid file names the daemon only while that number is the daemon's: a
// stale file whose number another program has by now (the DNS server
// here) means a dead daemon, and that program is never signalled.
TEST(Supervision, AccessPointDaemon) {
  // One service call against one state of pid file and process table. The two are set apart from
  // each other, so a row can have a pid file without a process behind it.
  struct Case {
    const char* service;
    const char* pid;      // content of the pid file, nullptr: none
    const char* process;  // the program that runs under that number, nullptr: none
    Lines want;
  };
  // The log line that comes just before the exec line whenever the daemon is started; the two
  // carry the same command.
  const std::string started =
      "log service: hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf";
  // Without a pid file, checkhostapd leaves the radio alone, while restarthostapd_ifneeded starts
  // the daemon and logs pid 0. With "1234" in the file, the check is content only if 1234 is
  // hostapd; for dnsmasq, wpa_supplicant or no process it logs the death and starts a new daemon
  // without a kill line. The forced restart sends KILL first, but only when 1234 is hostapd.
  const Case cases[] = {
      {"restarthostapd_ifneeded", nullptr, nullptr,
       {"log hostapd: daemon on wlan0 with pid 0 is forced to be restarted....", started,
        kHostapd}},
      {"checkhostapd", nullptr, nullptr, {}},
      {"checkhostapd", "1234\n", "hostapd", {}},
      {"checkhostapd", "1234\n", "dnsmasq",
       {"log hostapd: daemon on wlan0 with pid 1234 died, restarting....", started, kHostapd}},
      {"checkhostapd", "1234\n", "wpa_supplicant",
       {"log hostapd: daemon on wlan0 with pid 1234 died, restarting....", started, kHostapd}},
      {"checkhostapd", "1234\n", nullptr,
       {"log hostapd: daemon on wlan0 with pid 1234 died, restarting....", started, kHostapd}},
      {"restarthostapd", "1234\n", "hostapd",
       {"kill KILL 1234",
        "log hostapd: daemon on wlan0 with pid 1234 is forced to be restarted....", started,
        kHostapd}},
      {"restarthostapd", "1234\n", "dnsmasq",
       {"log hostapd: daemon on wlan0 with pid 1234 is forced to be restarted....", started,
        kHostapd}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // With the second radio off, the expected lists need only the lines of wlan0.
    sb.set("wlan1_net_mode", "disabled");
    {
      // The configuration is written in-process, in a scope that ends before the service runs
      // through the binary.
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
    }
    // Drops whatever the configuration traced, so that the comparison sees the service call alone.
    sb.clear_trace();
    if (c.pid != nullptr) sb.write("/var/run/wlan0_hostapd.pid", c.pid);
    if (c.process != nullptr) sb.add_process(c.process, 1234);
    sb.service({c.service, "start"});
    const std::string what = std::string(c.service) + " " + (c.process ? c.process : "-");
    EXPECT_EQ(kinds(sb), c.want) << what;
    // A hostapd row is skipped here, since the forced restart kills that process on purpose. A
    // foreign program has to survive every call.
    if (c.process != nullptr && std::string(c.process) != "hostapd") {
      EXPECT_TRUE(sb.process_running(c.process)) << what;
    }
  }

  // Starting the authenticator ends the one its pid file names, and only
  // that one.
  for (const char* process : {"hostapd", "dnsmasq"}) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    sb.write("/var/run/wlan0_hostapd.pid", "88\n");
    sb.add_process(process, 88);
    {
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
      // Called directly, not through a service: this is the start path's own clean-up of an
      // earlier daemon.
      start_hostapd("/tmp/wlan0_hostap.conf", "wlan0");
    }
    // The start path ends the old daemon with TERM, where the forced restart above uses KILL. With
    // 88 as hostapd one signal is traced; with 88 as dnsmasq the list stays empty.
    EXPECT_EQ(sb.trace_lines({"kill"}),
              std::string(process) == "hostapd" ? Lines{"kill TERM 88"} : Lines{})
        << process;
  }
}

// A restart of the daemon has to be followed by the address setup of the radio and of its virtual
// interfaces that are not bridged. Here wlan0 and wlan0.2 have bridged set to 0 and an address;
// wlan0.1 is listed without either and must appear in no command.
TEST(Supervision, UnbridgedInterfacesGetTheirAddressesAgain) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  wifitest::set_all(sb, {{"wlan1_net_mode", "disabled"},
                         {"wlan0_bridged", "0"},
                         {"wlan0_ipaddr", "10.0.0.1"},
                         {"wlan0_netmask", "255.255.255.0"},
                         {"wlan0_vifs", "wlan0.1 wlan0.2"},
                         {"wlan0.2_bridged", "0"},
                         {"wlan0.2_ipaddr", "10.0.1.1"},
                         {"wlan0.2_netmask", "255.255.255.0"}});
  {
    qntest::InProcess in(sb);
    configure_hostapd("wlan0", 1, 0);
  }
  sb.clear_trace();
  sb.service({"restarthostapd", "start"});
  // The order matters: the daemon starts first, then each interface gets its mtu, its queue length
  // and its address, the radio before its virtual interface.
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{kHostapd, "exec ifconfig wlan0 mtu 1500", "exec ifconfig wlan0 txqueuelen 1000",
                   "exec ifconfig wlan0 10.0.0.1 netmask 255.255.255.0 up",
                   "exec ifconfig wlan0.2 mtu 1500", "exec ifconfig wlan0.2 txqueuelen 1000",
                   "exec ifconfig wlan0.2 10.0.1.1 netmask 255.255.255.0 up"}));
  EXPECT_EQ(sb.get("sfe"), "0");
}

TEST(Supervision, DeadSupplicantReconfiguresTheRadios) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  wifitest::set_all(sb, {{"wlan1_net_mode", "disabled"},
                         {"wlan0_mode", "sta"},
                         {"wlan0_akm", "psk2"},
                         {"wlan0_wpa_psk", "secretpass"},
                         {"wlan0_ssid", "up"}});
  // No process is added under 55, so the file alone stands for a supplicant that has died.
  sb.write("/var/run/wlan0_wpa_supplicant.pid", "55\n");
  sb.service({"checkhostapd", "start"});
  Lines all = sb.trace_lines({"exec", "log"});
  // Stops the test here if nothing was traced, as front() on an empty vector is undefined.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "log wpa_supplicant: daemon on wlan0 with pid 55 died, restarting....");
  // Gives the position of a line, or all.size() when it is absent, so "less than all.size()" means
  // that the line was traced.
  auto at = [&](const std::string& l) { return std::find(all.begin(), all.end(), l) - all.begin(); };
  EXPECT_LT(at("exec iw phy0 interface add wlan0 type managed"), static_cast<long>(all.size()));
  EXPECT_LT(at("exec iw phy0 interface add wlan0 type managed"),
            at("exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dnl80211 -iwlan0 "
               "-c /tmp/wlan0_wpa_supplicant.conf"));
  // A radio without daemons (tdma) and a disabled radio are not looked at.
  qntest::Sandbox t;
  wifitest::radio_board(t);
  wifitest::set_all(t, {{"wlan0_mode", "tdma"}, {"wlan1_net_mode", "disabled"}});
  t.service({"restarthostapd", "start"});
  EXPECT_TRUE(t.trace_lines({"exec"}).empty());
}

TEST(MeshParams, EveryMeshInterfaceAfterItsWait) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  wifitest::set_all(sb, {{"wlan0_mode", "mesh"},
                         {"wlan0_mesh_ttl", "5"},
                         {"wlan0_mesh_power_mode", "deep"},
                         {"wlan0_mesh_rssi_threshold", "-80; reboot"},
                         {"wlan1_vifs", "wlan1.1 wlan1.2"},
                         {"wlan1.1_mode", "mesh"},
                         {"wlan1.2_mode", "ap"}});
  sb.service({"mesh_params", "main"});
  Lines all = sb.trace_lines({"exec", "sleep"});
  // Two waits and 28 parameters for each of the two mesh interfaces, wlan0 and wlan1.1, make 58
  // lines. The first block is 0 to 28 and the second 29 to 57, so wlan1 itself and the access
  // point wlan1.2 add nothing.
  ASSERT_EQ(all.size(), 2u + 2 * 28);
  EXPECT_EQ(all[0], "sleep 3000");
  EXPECT_EQ(all[1], "exec iw dev wlan0 set mesh_param mesh_fwding 1");
  EXPECT_EQ(all[7], "exec iw dev wlan0 set mesh_param mesh_ttl 5");
  // This test sets no element ttl, so the line shows the value used without one, next to the
  // configured ttl of 5.
  EXPECT_EQ(all[8], "exec iw dev wlan0 set mesh_param mesh_element_ttl 31");
  // "-80; reboot" is not a plain number, so the command gets 0: neither the leading -80 nor the
  // text after it passes through.
  EXPECT_EQ(all[20], "exec iw dev wlan0 set mesh_param mesh_rssi_threshold 0");
  EXPECT_EQ(all[23], "exec iw dev wlan0 set mesh_param mesh_power_mode deep");
  EXPECT_EQ(all[28], "exec iw dev wlan0 set mesh_param mesh_connected_to_as 0");
  // The second radio waits its own 3 seconds: at least 6 after the start.
  EXPECT_EQ(all[29], "sleep 3000");
  EXPECT_EQ(all[30], "exec iw dev wlan1.1 set mesh_param mesh_fwding 1");
}

TEST(RadioSwitching, TimerWlandAndRadios) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    bool starts;
  };
  const Case cases[] = {
      {{}, false},  // factory settings: every timer off
      {{{"radio0_timer_enable", "1"}}, true},
      {{{"radio0_timer_enable", "1"},
        {"wlan0_net_mode", "disabled"},
        {"wlan1_net_mode", "disabled"},
        {"wlan2_net_mode", "disabled"}},
       false},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::table);
    // Applied after the factory table, so that the values of the case win over the defaults.
    for (const auto& [k, v] : c.settings) sb.set(k, v);
    sb.clear_trace();
    sb.service({"radio_timer", "start"});
    // The third row has the timer enabled but all three radios disabled, and then no timer daemon
    // is started.
    EXPECT_EQ(sb.trace_lines({"exec"}) == Lines{"exec radio_timer"}, c.starts);
  }

  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  sb.add_iface("wlan0");
  sb.add_iface("wlan1");
  sb.add_iface("wlan1.1");
  // The virtual interface is found through this list, and it has to follow its radio down and up.
  sb.set("wlan1_vifs", "wlan1.1");
  sb.service({"radio_off_1", "start"});
  sb.service({"radio_on", "start"});
  sb.service({"radio_on_2", "start"});
  sb.service({"radio_off_2", "stop"});
  // An instance that already runs, so the start below has to stop it before it launches the new
  // one.
  sb.add_process("wland", 900);
  sb.service({"wland", "start"});
  // The number in the service name counts from 0: radio_off_1 takes down wlan1 and wlan1.1.
  // Without a number, radio_on brings up both radios. The two calls for radio 2 leave one log line
  // between them and no ifconfig.
  EXPECT_EQ(sb.trace_lines({"exec", "log", "kill"}),
            (Lines{"exec ifconfig wlan1 down", "exec ifconfig wlan1.1 down", "exec ifconfig wlan0 up",
                   "exec ifconfig wlan1 up", "exec ifconfig wlan1.1 up",
                   "log wireless: the board has no radio 2, skipped", "kill TERM wland",
                   "log wland: daemon successfully stopped", "log service: wland", "exec wland"}));
}

}  // namespace
