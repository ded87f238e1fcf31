// Radios without mac80211, through the real binary on a board whose radio 0
// is a legacy one: the configuration sequence, its edge cases, the
// daemons, the teardown and the service supplicant.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"

namespace {

using wifitest::Lines;

// Lays the caller's settings over two defaults, so a case that sets wlan0_channel itself replaces
// 2437 instead of clashing with it. The board file is what makes radio 0 a legacy one, so call
// this before any service is run in the sandbox.
void legacy_board(const qntest::Sandbox& sb, const std::map<std::string, std::string>& kv) {
  sb.write("/etc/board", "radio=0 legacy\n");
  std::map<std::string, std::string> all = {{"lan_ifname", "br0"}, {"wlan0_channel", "2437"}};
  for (const auto& [k, v] : kv) all[k] = v;
  wifitest::set_all(sb, all);
}

// Matches a whole trace line exactly and ignores order and repeats. A negative check through it
// therefore rules out only that one spelling of the command.
bool has(const Lines& all, const std::string& l) {
  return std::find(all.begin(), all.end(), l) != all.end();
}

TEST(LegacyRadio, AccessPointWithVirtualInterface) {
  qntest::Sandbox sb;
  legacy_board(sb, {{"wlan0_akm", "psk2"},
                    {"wlan0_crypto", "aes"},
                    {"wlan0_wpa_psk", "secretpass"},
                    {"wlan0_ssid", "old"},
                    {"wlan0_vifs", "wlan0.1"},
                    {"wlan0.1_ssid", "vap"}});
  sb.service({"configurewifi", "start"});
  // The three kinds are read into one list because the landmarks below mix proc writes, commands
  // and bridge calls, and their order relative to each other is what is tested.
  Lines all = sb.trace_lines({"exec", "write", "bridge"});
  // The order of the sequence's landmarks.
  const Lines marks = {
      "write /proc/sys/dev/wifi0/pollingmode 0",
      "write /proc/sys/dev/wifi0/maxvaps 4",
      "exec wlanconfig wlan0 create wlandev wifi0 wlanmode ap",
      "exec wlanconfig wlan0.1 create wlandev wifi0 wlanmode ap",
      "exec iwpriv wlan0.1 mode 0",
      "exec iwpriv wlan0 bintval 100",
      "exec iwpriv wlan0 setscanlist +ALL",
      "exec iwpriv wlan0 protmode 0",
      "write /proc/sys/dev/wifi0/dynack_count 0",
      "write /proc/sys/dev/wifi0/distance 500",
      "write /proc/sys/dev/wifi0/noise_immunity 4",
      "exec iwpriv wlan0 channelshift 0",
      "exec iwpriv wlan0 wdssep 0",
      "exec iwconfig wlan0.1 freq 2437M",
      "exec iwconfig wlan0.1 essid -- vap",
      "exec iwpriv wlan0.1 addmtikie 1",
      "exec iwpriv wlan0 addmtikie 1",
      "exec iwconfig wlan0 essid -- old",
      "exec iwconfig wlan0 txpower 16dBm",
      "exec iwpriv wlan0 maccmd 3",
      "exec iwpriv wlan0.1 maccmd 3",
      "exec iwconfig wlan0 freq 2437M",
      "exec iwpriv wlan0 inact 300",
      "bridge addif br0 wlan0",
      "bridge addif br0 wlan0.1",
      "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
      "exec iwconfig wlan0.1 key off",
  };
  // Matches the landmarks as an ordered subsequence: other trace lines may stand between them, but
  // i moves on only when the next expected line turns up. If "bintval 100" ran only before
  // "wlan0.1 mode 0", i would stop at 5 and the failure would name the bintval line.
  size_t i = 0;
  for (const auto& l : all)
    if (i < marks.size() && l == marks[i]) ++i;
  EXPECT_EQ(i, marks.size()) << "missing " << (i < marks.size() ? marks[i] : "");
  std::string ap = sb.read("/tmp/wlan0_hostap.conf");
  // Compares everything before the first "logger" exactly, so an extra line at the head of the
  // file fails. If "logger" were absent, find would give npos and the whole file would be
  // compared.
  EXPECT_EQ(ap.substr(0, ap.find("logger")), "interface=wlan0\ndriver=madwifi\n");
  EXPECT_NE(ap.find("wpa_passphrase=secretpass\n"), std::string::npos);
  // The file holds the passphrase in clear text, so only its owner may read or write it.
  EXPECT_EQ(sb.mode("/tmp/wlan0_hostap.conf"), 0600u);
  EXPECT_EQ(wifitest::hostapd_verdict(ap), "");
}

TEST(LegacyRadio, EdgeCases) {
  // The lines in want must appear in the given order, with anything allowed between them. A line
  // listed twice must also be traced twice.
  struct Case {
    std::map<std::string, std::string> settings;
    Lines want;
  };
  // Some rows work as pairs or depend on repeats. The two wdsap rows differ only in the bond:
  // wdssep is 0 when bond0 contains wlan0.1 and 1 when it contains eth1. The station row lists its
  // essid command twice because each entry uses up one trace line, so setting it once fails. The
  // radius key it's must reach the shell as 'it'\''s': close the quote, add an escaped quote, open
  // it again.
  const Case cases[] = {
      {{{"wlan0_chanshift", "10"}}, {"exec iwpriv wlan0 channelshift -2"}},
      {{{"wlan0_distance", "0"}},
       {"write /proc/sys/dev/wifi0/distance 100000", "write /proc/sys/dev/wifi0/dynack_count 20"}},
      {{{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "wdsap"}, {"bondings", "bond0>wlan0.1"}},
       {"exec iwpriv wlan0.1 wds 1", "exec iwpriv wlan0.1 wdssep 0"}},
      {{{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_mode", "wdsap"}, {"bondings", "bond0>eth1"}},
       {"exec iwpriv wlan0.1 wdssep 1"}},
      {{{"wlan0_akm", "radius"},
        {"wlan0_radmactype", "2"},
        {"wlan0_radius_ipaddr", "10.0.0.1"},
        {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "it's"}},
       {"shell vask-radauth -n3  wlan0 10.0.0.1 1812 'it'\\''s' 1 1 0 &"}},
      {{{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_ssid", "upstream"}},
       {"exec wlanconfig wlan0 create wlandev wifi0 wlanmode sta",
        "exec iwconfig wlan0 essid -- upstream", "exec iwconfig wlan0 essid -- upstream",
        "exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B -Dwext -iwlan0 -c "
        "/tmp/wlan0_wpa_supplicant.conf"}},
      {{{"wlan0_net_mode", "g-only"}, {"wlan0_channelbw", "40"}},
       {"exec iwpriv wlan0 mode 3", "exec iwpriv wlan0 pureg 1", "exec iwpriv wlan0 mode 6"}},
      {{{"wlan0_mode", "infra"}, {"wlan0_cellid", "02:00:00:00:00:01"}},
       {"exec wlanconfig wlan0 create wlandev wifi0 wlanmode adhoc nosbeacon",
        "exec iwconfig wlan0 ap 02:00:00:00:00:01", "exec ifconfig wlan0 0.0.0.0 down",
        "exec ifconfig wlan0 0.0.0.0 up"}},
      {{{"wlan0_wds1_enable", "1"}, {"wlan0_wds1_if", "wlan0.wds1"},
        {"wlan0_wds1_hwaddr", "00:11:22:33:44:55"}},
       {"exec iwpriv wlan0 wds_add 00:11:22:33:44:55", "exec ifconfig wlan0.wds1 0.0.0.0 up"}},
  };
  for (const auto& c : cases) {
    // A new sandbox for each case keeps the settings and trace of one case from satisfying the
    // next.
    qntest::Sandbox sb;
    legacy_board(sb, c.settings);
    sb.service({"configurewifi", "start"});
    // The "shell" kind is needed for the vask-radauth row, whose expected line is a shell command
    // and not an exec.
    Lines all = sb.trace_lines({"exec", "write", "shell"});
    size_t i = 0;
    for (const auto& l : all)
      if (i < c.want.size() && l == c.want[i]) ++i;
    // The label is the first key in map order, so settings must not be empty. Both wdsap rows are
    // labelled "bondings"; the missing line tells them apart.
    EXPECT_EQ(i, c.want.size()) << c.settings.begin()->first << ": missing "
                                << (i < c.want.size() ? c.want[i] : "");
  }
  // A minimum rate the width cannot carry is reset.
  qntest::Sandbox sb;
  legacy_board(sb, {{"wlan0_minrate", "9"}, {"wlan0_maxrate", "54"}});
  sb.service({"configurewifi", "start"});
  // The stored setting itself must change to 0, beyond the command being left out. The maximum of
  // 54 is still applied, so only the minimum is dropped.
  EXPECT_EQ(sb.get("wlan0_minrate"), "0");
  Lines all = sb.trace_lines({"exec"});
  EXPECT_TRUE(has(all, "exec iwpriv wlan0 maxrate 54"));
  EXPECT_FALSE(has(all, "exec iwpriv wlan0 minrate 9"));
}

TEST(LegacyRadio, TeardownAndSupplicantService) {
  qntest::Sandbox sb;
  legacy_board(sb, {{"wlan0_akm", "wep"},
                    {"wlan0_key1", "0123456789"},
                    {"wlan0_key3", "\"abcde\""},
                    {"wlan0_key", "2"},
                    {"wlan0_mode", "wdssta"},
                    {"wlan0_bridged", "1"}});
  // The interfaces must exist before the teardown, which is expected to act on all three,
  // including wlan0.wds0, which no setting names.
  for (const char* i : {"wlan0", "wlan0.1", "wlan0.wds0"}) sb.add_iface(i);
  sb.service({"deconfigurewifi", "start"});
  Lines all = sb.trace_lines({"exec", "ifflags"});
  // Compares the whole list, so an extra or reordered step fails. Every interface is brought down
  // before the first destroy, and wlan0.wds0 is only brought down.
  EXPECT_EQ(all, (Lines{"ifflags wlan0.wds0 0x0", "ifflags wlan0 0x0", "ifflags wlan0.1 0x0",
                        "exec wlanconfig wlan0 destroy", "exec wlanconfig wlan0.1 destroy"}));

  sb.clear_trace();
  // The network name is passed as one argument containing a space and must arrive unsplit in the
  // ssid line. No wlan0_ssid is set, so the name can come only from here.
  auto r = sb.service({"supplicant", "main", "wlan0", "given net"});
  EXPECT_EQ(r.status, 0);
  std::string text = sb.read("/tmp/wlan0_wpa_supplicant.conf");
  EXPECT_EQ(text,
            "ctrl_interface=/var/run/wpa_supplicant\n"
            "ap_scan=1\n"
            "network={\n"
            "\tssid=\"given net\"\n"
            "\tscan_ssid=1\n"
            "\tkey_mgmt=NONE\n"
            "auth_alg=OPEN\n"
            "wep_key0=0123456789\n"
            "wep_key1=\"abcde\"\n"
            "wep_tx_keyidx=2\n"
            "}\n");
  // The -b br0 takes its bridge from the lan_ifname default in legacy_board. The plain station
  // case in EdgeCases expects the same command without it.
  EXPECT_TRUE(has(sb.trace_lines({"exec"}),
                  "exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dwext "
                  "-iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"));
  EXPECT_EQ(wifitest::supplicant_verdict(text), "");
  // The interface name becomes part of a file name, so "../etc" would turn
  // /tmp/<name>_wpa_supplicant.conf into /etc_wpa_supplicant.conf. The service has to return a
  // failure status.
  EXPECT_NE(sb.service({"supplicant", "main", "../etc"}).status, 0);

  // Without a network name (none given, none set) the block would join
  // any network: no file and no supplicant.
  sb.clear_trace();
  sb.service({"supplicant", "main", "wlan0"});
  // The earlier call with "given net" left this file behind, so the service must remove it; merely
  // not writing a new one would fail here.
  EXPECT_FALSE(sb.exists("/tmp/wlan0_wpa_supplicant.conf"));
  EXPECT_FALSE(has(sb.trace_lines({"exec"}),
                   "exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -b br0 -B -Dwext "
                   "-iwlan0 -c /tmp/wlan0_wpa_supplicant.conf"));
}

}  // namespace
