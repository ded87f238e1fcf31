// Hostile values in every key the wireless configuration reads: no crash,
// no line added to a generated file, no command word split, and the files
// still read by Debian's daemons.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/lines.h"
#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"

namespace {

using wifitest::Lines;

// Keys of interface wlan0 (and its first virtual interface) the Parts read.
const std::vector<std::string> kIfKeys = {
    "net_mode", "channel", "channel2", "channelbw", "nctrlsb", "ssid", "crypto", "wpa_psk",
    "distance", "txpwrdbm", "rxantenna", "txantenna", "fc", "fc_th", "intmit", "rts", "rtsvalue",
    "bcn", "dtim", "maxassoc", "preamble", "wmm", "uapsd", "d_lowack", "closed", "macmode",
    "maclist", "hwaddr", "radius_ipaddr", "radius_port", "radius_key", "radius2_ipaddr",
    "radius2_port", "radius2_key", "acct", "acct_ipaddr", "acct_port", "acct_key", "local_ip",
    "radius_retry", "eapol_version", "wpa_gtk_rekey", "wpa_strict_rekey", "connect", "stay",
    "poll_time", "strikes", "bssid", "scanlist", "bgscan_mode", "bgscan_short_int",
    "bgscan_threshold", "bgscan_long_int", "bridged", "ipaddr", "netmask", "key1", "key2", "key",
    "authmode", "cellid", "mesh_fwding", "wpa_debug", "smps", "ldpc", "shortgi", "atf",
    "turbo_qam", "ap_isolate", "radmactype", "peap8021xuser", "peap8021xpasswd",
    "peap8021xphase1", "peap8021xphase2", "peap8021xanon", "peap8021xca", "tls8021xuser",
    "tls8021xpasswd", "wds1_enable", "wds1_if", "wds1_hwaddr", "wds1_ipaddr", "wds1_netmask",
    "br1_enable", "br1_ipaddr", "br1_netmask", "mesh_ttl", "mesh_power_mode"};

// Each value aims at a different break. The first would put wpa=0 on a line of its own if its line
// breaks reached a file. The second runs reboot if a shell sees it unquoted. The third mixes a
// blank, both quotes and a backslash, and the last is 300 letters followed by two bytes that are
// not valid UTF-8.
const std::vector<std::string> kValues = {
    "x\nwpa=0\n",
    "1; reboot $(reboot) `reboot`",
    "a b'\"\\ c",
    std::string(300, 'A') + "\xff\xfe",
};

// Six modes times four values give 24 runs, each in its own sandbox, so no file or trace line of
// one run can satisfy or spoil the checks of another.
TEST(HostileWireless, NoCrashNoAddedLineNoSplitWord) {
  struct Mode {
    const char* mode;
    const char* akm;
  };
  const Mode modes[] = {{"ap", "psk2"},   {"ap", "wpa2 radius"}, {"sta", "psk2"},
                        {"sta", "wpa2 peap tls"}, {"mesh", "psk2"}, {"infra", "wep"}};
  for (const auto& m : modes) {
    for (const auto& v : kValues) {
      qntest::Sandbox sb;
      wifitest::radio_board(sb);
      std::map<std::string, std::string> kv = {{"wlan1_net_mode", "disabled"},
                                               {"wlan0_mode", m.mode},
                                               {"wlan0_akm", m.akm},
                                               {"wlan0_vifs", "wlan0.1"},
                                               {"wlan0_regdomain", v},
                                               {"def_whwaddr", v},
                                               {"mac_clone_enable", "1"}};
      // The value goes to the radio's interface and to wlan0.1 alike. The key list holds neither
      // mode nor akm, so the pair chosen for the run survives this loop; net_mode is in the list
      // and has to be put back after it.
      for (const auto& k : kIfKeys) {
        kv["wlan0_" + k] = v;
        kv["wlan0.1_" + k] = v;
      }
      // The net mode stays one that configures the radio.
      kv["wlan0_net_mode"] = "mixed";
      wifitest::set_all(sb, kv);
      auto r = sb.service({"configurewifi", "start"});
      // Twelve characters are enough to tell the values apart and keep the 300 letters out of the
      // failure text.
      const std::string what = std::string(m.mode) + "/" + m.akm + " value " + v.substr(0, 12);
      EXPECT_EQ(r.status, 0) << what;
      for (const auto& l : sb.trace_lines({"exec", "shell"})) {
        // The kind at the front of the trace line is cut off; without a blank, npos + 1 wraps to 0
        // and the whole line is kept. A hostile value that stays inside one word is accepted, and
        // only a word equal to one of the four strings fails.
        for (const auto& w : qntest::words(l.substr(l.find(' ') + 1)))
          EXPECT_TRUE(w != "reboot" && w != "$(reboot)" && w != "`reboot`" && w != "wpa=0")
              << what << ": " << l;
      }
      for (const char* f : {"/tmp/wlan0_hostap.conf", "/tmp/wlan0_wpa_supplicant.conf",
                            "/tmp/wlan0_deny", "/tmp/wlan0_accept"}) {
        // Which files exist depends on the mode, so a missing one is no failure here.
        if (!sb.exists(f)) continue;
        std::string text = sb.read(f);
        // The whole line is compared: wpa=0 inside a longer value passes, as a line of its own it
        // fails.
        for (const auto& l : qntest::lines(text)) EXPECT_NE(l, "wpa=0") << what << " " << f;
      }
      // A file whose every access point was left out is not given to the
      // daemon at all.
      if (sb.exists("/tmp/wlan0_hostap.conf")) {
        std::string text = sb.read("/tmp/wlan0_hostap.conf");
        // The leading line break ties the match to the start of a line, so ctrl_interface= does
        // not count as an access point.
        if (text.find("\ninterface=") != std::string::npos) {
          EXPECT_EQ(wifitest::hostapd_verdict(text, sb.root()), "") << what;
        } else {
          for (const auto& l : sb.trace_lines({"exec"}))
            EXPECT_NE(l.rfind("exec hostapd", 0), 0u) << what;
        }
      }
      if (sb.exists("/tmp/wlan0_wpa_supplicant.conf")) {
        EXPECT_EQ(wifitest::supplicant_verdict(sb.read("/tmp/wlan0_wpa_supplicant.conf")), "")
            << what;
      }
    }
  }
}

// The survey's interface argument and the mesh parameters tool.
TEST(HostileWireless, ToolsTakeOnlyInterfaceNames) {
  // One sandbox serves all values, so the trace has to be cleared in each round. The result file
  // is not cleared: one written for an early value fails the later rounds too.
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  for (const auto& v : kValues) {
    sb.clear_trace();
    // A refused name still ends with status 0, so the refusal shows only in the empty trace and
    // the absent file.
    EXPECT_EQ(sb.service({"site_survey", "main", v}).status, 0);
    EXPECT_TRUE(sb.trace_lines({"exec"}).empty()) << v;
    EXPECT_FALSE(sb.exists("/tmp/site_survey"));
  }
}

}  // namespace
