// configure_wifi and deconfigure_wifi through the real binary on the
// fixture board: the ordered effects of whole runs, the modes of a radio's
// primary interface, the physical parameters, WDS links, the second bridge
// and the teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"

namespace {

using wifitest::effects;
using wifitest::Lines;
using wifitest::radio_board;
using wifitest::set_all;

// Keeps the lines of a trace that begin with one of the prefixes, in trace order, so a test can
// compare the part of a run it is about and still check its sequence. The order of the prefixes
// has no effect on the result. With rfind(p, 0) a prefix counts at the start of a line and nowhere
// else in it.
Lines with_prefix(const Lines& all, std::initializer_list<std::string> prefixes) {
  Lines out;
  for (const auto& l : all)
    for (const auto& p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        // Without the break a line that matches two prefixes would be kept twice and the
        // comparison would see an effect that did not happen.
        break;
      }
  return out;
}

// The module loads as they show up among the effects, in order. The whole-run test below expects
// this block twice for radio 1, which has wlan1 and wlan1.1, and once for radio 0, which has wlan0
// alone.
const Lines kInsmod = {"exec insmod crypto_hash", "exec insmod crypto_null", "exec insmod aead",
                       "exec insmod ctr",         "exec insmod ccm",         "exec insmod cmac"};

// Joins lists end to end, which lets an expected run place the shared kInsmod block between
// literal lines.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares the complete list of effects of one start, unfiltered. An added, missing or moved
// effect anywhere in configure_wifi fails here, so a deliberate change of order has to be carried
// into the list below. Radio 0 is a secured access point, radio 1 an 80 MHz one with a virtual
// interface.
TEST(ConfigureWifi, TwoAccessPointRadiosHighestFirst) {
  qntest::Sandbox sb;
  radio_board(sb);
  // Channels are set as frequencies in MHz. The file for wlan0 has to carry both forms: 2437 is
  // 2407 + 5 * 6 and comes out as channel=6 and frequency=2437.
  set_all(sb, {{"wlan0_akm", "psk2"},
               {"wlan0_crypto", "aes"},
               {"wlan0_wpa_psk", "secretpass"},
               {"wlan0_channel", "2437"},
               {"wlan0_ssid", "home"},
               {"wlan1_channel", "5180"},
               {"wlan1_channelbw", "80"},
               {"wlan1_vifs", "wlan1.1"},
               {"wlan1.1_ssid", "guest"}});
  auto r = sb.service({"configurewifi", "start"});
  EXPECT_EQ(r.status, 0);
  // The regulatory domain is set before a radio is touched, and goes through 00 before US. No iw
  // line creates wlan1.1, since the authenticator makes the later interfaces of its file itself;
  // that is why wlan1.1 joins br0 after hostapd has started. The transmit power goes to iw in
  // hundredths of a dBm, so 1600 is 16 dBm. The kill of the roaming daemon and the LED reset come
  // once, after both radios.
  const Lines want = concat({
      {"exec iw reg set 00", "exec iw reg set US",
       // radio 1, the dual-band one, is configured and started first
       "write /sys/kernel/debug/ieee80211/phy1/ath9k/chanbw 20",
       "write /sys/kernel/debug/ieee80211/phy1/ath10k/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy1/mt76/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy1/brcmfmac/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy1/turboqam 0", "exec iw phy phy1 set antenna 3 3",
       "exec iw phy1 interface add wlan1 type managed", "exec iw phy phy1 set distance 500",
       "exec iw dev wlan1 set power_save off", "exec iwconfig wlan1 rts off"},
      kInsmod,
      kInsmod,
      {"exec iw dev wlan1.1 set compr off", "exec iwconfig wlan1.1 rts off",
       "exec iw dev wlan1 set compr off",
       "exec hostapd -B -P /var/run/wlan1_hostapd.pid /tmp/wlan1_hostap.conf",
       "exec ifconfig wlan1 0.0.0.0 up", "bridge addif br0 wlan1", "exec ifconfig wlan1 0.0.0.0 up",
       "exec ifconfig wlan1 0.0.0.0 up", "bridge addif br0 wlan1.1",
       "shell iw phy phy1 set txpower fixed 1600",
       // radio 0
       "write /sys/kernel/debug/ieee80211/phy0/airtime_flags 3",
       "write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw 2",
       "write /sys/kernel/debug/ieee80211/phy0/ath10k/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy0/mt76/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy0/brcmfmac/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy0/turboqam 0",
       "write /sys/kernel/debug/ieee80211/phy0/ath9k/ani 1", "exec iw phy phy0 set antenna 3 3",
       "exec iw phy0 interface add wlan0 type managed", "exec iw phy phy0 set distance 500",
       "exec iw dev wlan0 set power_save off", "exec iwconfig wlan0 rts off"},
      kInsmod,
      {"exec iw dev wlan0 set compr off",
       "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
       "exec ifconfig wlan0 0.0.0.0 up", "bridge addif br0 wlan0", "exec ifconfig wlan0 0.0.0.0 up",
       "shell iw phy phy0 set txpower fixed 1600", "kill KILL roaming_daemon",
       "exec startservice resetleds -f"},
  });
  EXPECT_EQ(effects(sb), want);

  // Compared byte for byte, so the order of the options, the blank after WPA-PSK and the empty
  // lines all count. The first empty line ends the radio section and the interface section follows
  // it. The setting psk2 becomes wpa=2 with WPA-PSK, and aes becomes CCMP.
  EXPECT_EQ(sb.read("/tmp/wlan0_hostap.conf"),
            "driver=nl80211\n"
            "ctrl_interface=/var/run/hostapd\n"
            "wmm_ac_bk_cwmin=4\nwmm_ac_bk_cwmax=10\nwmm_ac_bk_aifs=7\nwmm_ac_bk_txop_limit=0\n"
            "wmm_ac_bk_acm=0\nwmm_ac_be_aifs=3\nwmm_ac_be_cwmin=4\nwmm_ac_be_cwmax=10\n"
            "wmm_ac_be_acm=0\nwmm_ac_vi_aifs=2\nwmm_ac_vi_cwmin=3\nwmm_ac_vi_cwmax=4\n"
            "wmm_ac_vi_txop_limit=94\nwmm_ac_vi_acm=0\nwmm_ac_vo_aifs=2\nwmm_ac_vo_cwmin=2\n"
            "wmm_ac_vo_cwmax=3\nwmm_ac_vo_txop_limit=47\nwmm_ac_vo_acm=0\n"
            "tx_queue_data3_aifs=7\ntx_queue_data3_cwmin=15\ntx_queue_data3_cwmax=1023\n"
            "tx_queue_data3_burst=0\ntx_queue_data2_aifs=3\ntx_queue_data2_cwmin=15\n"
            "tx_queue_data2_cwmax=63\ntx_queue_data1_aifs=1\ntx_queue_data1_cwmin=7\n"
            "tx_queue_data1_cwmax=15\ntx_queue_data1_burst=3.0\ntx_queue_data0_aifs=1\n"
            "tx_queue_data0_cwmin=3\ntx_queue_data0_cwmax=7\ntx_queue_data0_burst=1.5\n"
            "country_code=US\n"
            "tx_queue_data2_burst=2.0\n"
            "wmm_ac_be_txop_limit=64\n"
            "ieee80211n=1\n"
            "dynamic_ht40=0\n"
            "ht_capab=[HT20][LDPC][SHORT-GI-20][TX-STBC][RX-STBC1][MAX-AMSDU-7935]\n"
            "hw_mode=g\n"
            "basic_rates=10 20 55 60 110 120 240\n"
            "supported_rates=10 20 55 60 90 110 120 180 240 360 480 540\n"
            "channel=6\n"
            "frequency=2437\n"
            "beacon_int=100\n"
            "\n"
            "interface=wlan0\n"
            "preamble=0\n"
            "disassoc_low_ack=1\n"
            "wmm_enabled=1\n"
            "uapsd_advertisement_enabled=0\n"
            "bssid=02:00:5E:20:00:01\n"
            "ignore_broadcast_ssid=0\n"
            "max_num_sta=256\n"
            "dtim_period=2\n"
            "ssid=home\n"
            "logger_syslog=-1\n"
            "logger_stdout=-1\n"
            "logger_stdout_level=2\n"
            "eapol_version=1\n"
            "eapol_key_index_workaround=0\n"
            "wpa=2\n"
            "wpa_passphrase=secretpass\n"
            "wpa_key_mgmt=WPA-PSK \n"
            "wpa_pairwise=CCMP\n"
            "okc=0\n"
            "disable_pmksa_caching=1\n"
            "wpa_group_rekey=\n"
            "wpa_strict_rekey=0\n"
            "signal_connect=-128\n"
            "signal_stay=-128\n"
            "signal_poll_time=10\n"
            "signal_strikes=3\n"
            "\n"
            "\n");
  // The passphrase file is the owner's alone; the markers say both radios
  // are done; written back: the radio's address, the cipher flag, defaults.
  EXPECT_EQ(sb.mode("/tmp/wlan0_hostap.conf"), 0600u);
  EXPECT_TRUE(sb.exists("/tmp/wlan0_configured"));
  EXPECT_TRUE(sb.exists("/tmp/wlan1_configured"));
  // The same address stands as bssid in the file above. The next line shows the one derived for
  // wlan1.1, whose first octet has the local bit clear.
  EXPECT_EQ(sb.get("wlan0_hwaddr"), "02:00:5E:20:00:01");
  EXPECT_EQ(sb.get("wlan1.1_hwaddr"), "00:00:5E:20:00:02");
  EXPECT_EQ(sb.get("wlan0_ccmp"), "1");
  EXPECT_EQ(sb.get("wlan0_psk2"), "1");
  EXPECT_EQ(sb.get("wlan0_rxantenna"), "3");
  EXPECT_EQ(sb.get("wlan0_wds1_enable"), "0");
  EXPECT_EQ(sb.get("wlan1_br1_netmask"), "255.255.255.0");
  // Equal offsets mean that no other text starting with 'ath9k configure' comes before the line
  // for phy1 wlan1, which is the highest-first order seen from the program's own messages.
  EXPECT_EQ(r.err.find("ath9k configure_single: phy1 wlan1\n"), r.err.find("ath9k configure"));
  // An empty verdict means that the daemon accepted the file. The file of radio 1 is checked in
  // this way alone; its text is not compared.
  for (const char* f : {"/tmp/wlan0_hostap.conf", "/tmp/wlan1_hostap.conf"})
    EXPECT_EQ(wifitest::hostapd_verdict(sb.read(f)), "") << f;
}

// The creation of the primary interface and the daemons, by its mode.
TEST(ConfigureWifi, PrimaryModes) {
  // The security is part of a case because it changes the commands and not just the file: a mesh
  // point with akm disabled gets its mesh_id from iw, one with psk2 does not and leaves the join
  // to the supplicant.
  struct Case {
    const char* mode;
    const char* akm;
    Lines want;
  };
  // This part ends in a blank and conf begins with one, so a case can put the mode's own options,
  // such as '-b br0', directly between the two.
  const std::string sup = "exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid ";
  const std::string conf = " -c /tmp/wlan0_wpa_supplicant.conf";
  const std::string hostapd = "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf";
  // A case lists the creation of wlan0, the join or frequency command where the mode has one, and
  // the daemon, in this order. The option '-b br0' is expected for wet, the two wdssta modes and
  // mesh, but not for sta and infra. The two wdssta modes differ in the mtikwds flag alone. For
  // tdma no daemon is expected, although the checks below want its supplicant file to be there.
  const Case cases[] = {
      {"ap", "disabled", {"exec iw phy0 interface add wlan0 type managed", hostapd}},
      {"wdsap", "disabled", {"exec iw phy0 interface add wlan0 type managed", hostapd}},
      {"sta", "psk2", {"exec iw phy0 interface add wlan0 type managed",
                       sup + "-B -Dnl80211 -iwlan0" + conf}},
      {"wet", "psk2", {"exec iw phy0 interface add wlan0 type managed",
                       sup + "-b br0 -B -Dnl80211 -iwlan0" + conf}},
      {"wdssta", "psk2", {"exec iw phy0 interface add wlan0 type managed 4addr on mtikwds off",
                          sup + "-b br0 -B -Dnl80211 -iwlan0" + conf}},
      {"wdssta_mtik", "psk2",
       {"exec iw phy0 interface add wlan0 type managed 4addr on mtikwds on",
        sup + "-b br0 -B -Dnl80211 -iwlan0" + conf}},
      {"mesh", "psk2", {"exec iw phy0 interface add wlan0 type mp",
                        "exec iw dev wlan0 set freq 2437 HT20",
                        sup + "-b br0 -B -Dnl80211 -iwlan0" + conf}},
      {"mesh", "disabled", {"exec iw phy0 interface add wlan0 type mp mesh_id mymesh",
                            "exec iw dev wlan0 set freq 2437 HT20",
                            sup + "-b br0 -B -Dnl80211 -iwlan0" + conf}},
      {"infra", "disabled", {"exec iw phy0 interface add wlan0 type ibss",
                             "exec iw dev wlan0 ibss join mymesh 2437 HT20",
                             sup + "-B -Dnl80211 -iwlan0" + conf}},
      {"tdma", "disabled", {"exec iw phy0 interface add wlan0 type ibss",
                            "exec iw dev wlan0 ibss join mymesh 2437 HT20"}},
      // Any other value joins an IBSS but counts as an access point.
      {"odd", "disabled", {"exec iw phy0 interface add wlan0 type ibss",
                           "exec iw dev wlan0 ibss join mymesh 2437 HT20", hostapd}},
  };
  // A fresh sandbox per case keeps the files and the trace of one mode from counting for the next;
  // the checks for a file's existence depend on that.
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    radio_board(sb);
    // Radio 1 is disabled to keep its effects out of the result. The one name serves as network
    // name, mesh id and IBSS name, and 2437 returns as the frequency in the mesh and ibss
    // commands.
    set_all(sb, {{"wlan1_net_mode", "disabled"},
                 {"wlan0_mode", c.mode},
                 {"wlan0_akm", c.akm},
                 {"wlan0_wpa_psk", "secretpass"},
                 {"wlan0_ssid", "mymesh"},
                 {"wlan0_channel", "2437"}});
    sb.service({"configurewifi", "start"});
    Lines got = with_prefix(effects(sb), {"exec iw phy0 interface", "exec iw dev wlan0 set freq",
                                          "exec iw dev wlan0 ibss", "exec hostapd",
                                          "exec wpa_supplicant"});
    EXPECT_EQ(got, c.want) << c.mode << " " << c.akm;
    // One of the two files has to exist and the other has to be missing, whatever the mode.
    // Testing both directions catches a mode that writes the wrong file as well as one that writes
    // two.
    bool station_file = sb.exists("/tmp/wlan0_wpa_supplicant.conf");
    bool ap_file = sb.exists("/tmp/wlan0_hostap.conf");
    // The unknown mode belongs here because its daemon is hostapd, even though its interface is
    // created and joined as an IBSS.
    bool ap = std::string(c.mode) == "ap" || std::string(c.mode) == "wdsap" ||
              std::string(c.mode) == "odd";
    EXPECT_EQ(ap_file, ap) << c.mode;
    EXPECT_EQ(station_file, !ap) << c.mode;
    if (ap_file) {
      EXPECT_EQ(wifitest::hostapd_verdict(sb.read("/tmp/wlan0_hostap.conf")), "") << c.mode;
    }
    // Both the secured and the open mesh pass through here, as do infra and tdma, so the
    // supplicant's parser sees a file for each station-like mode of the table.
    if (station_file) {
      EXPECT_EQ(wifitest::supplicant_verdict(sb.read("/tmp/wlan0_wpa_supplicant.conf")), "")
          << c.mode << " " << c.akm;
    }
  }
}

// One radio is a client of another network and an access point for two of its own, which needs
// both daemons on the same phy. Here the order matters: the interfaces, then hostapd, then the
// supplicant, which is given the control path of wlan0.1 with -H and so comes after the daemon
// that owns it.
TEST(ConfigureWifi, StationWithAccessPointVifs) {
  qntest::Sandbox sb;
  radio_board(sb);
  set_all(sb, {{"wlan1_net_mode", "disabled"},
               {"wlan0_mode", "sta"},
               {"wlan0_akm", "psk2"},
               {"wlan0_wpa_psk", "secretpass"},
               {"wlan0_ssid", "upstream"},
               {"wlan0_vifs", "wlan0.1 wlan0.2"},
               {"wlan0.1_ssid", "one"},
               {"wlan0.2_ssid", "two"}});
  sb.service({"configurewifi", "start"});
  Lines got = with_prefix(effects(sb), {"exec iw phy0 interface", "exec hostapd",
                                        "exec wpa_supplicant", "bridge", "exec ifconfig"});
  // The first virtual interface is created with iw because hostapd opens the first interface of
  // its file by name. wlan0.2 has no such line, since hostapd makes it. Both join br0, and wlan0
  // is raised before each of them.
  EXPECT_EQ(got, (Lines{"exec iw phy0 interface add wlan0 type managed",
                        "exec iw phy0 interface add wlan0.1 type managed",
                        "exec hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
                        std::string("exec wpa_supplicant -P /var/run/wlan0_wpa_supplicant.pid -B ") +
                            "-Dnl80211 -iwlan0 -H /var/run/hostapd/wlan0.1 -c " +
                            "/tmp/wlan0_wpa_supplicant.conf",
                        // the station primary stays out of the bridge
                        "exec ifconfig wlan0 0.0.0.0 up", "bridge addif br0 wlan0.1",
                        "exec ifconfig wlan0 0.0.0.0 up", "bridge addif br0 wlan0.2"}));
  std::string ap = sb.read("/tmp/wlan0_hostap.conf");
  // The radio section takes the band's fixed channel: the station decides.
  EXPECT_NE(ap.find("channel=6\nfrequency=2437\n"), std::string::npos);
  // The empty line in front is the end of the radio section, so wlan0.1 opens the file in place of
  // the primary. Later interfaces start with bss= instead, as the next check shows for wlan0.2.
  EXPECT_NE(ap.find("\n\ninterface=wlan0.1\n"), std::string::npos);
  EXPECT_NE(ap.find("\n\nbss=wlan0.2\n"), std::string::npos);
  // The line break in the search text keeps interface=wlan0.1 from matching. The station primary
  // belongs to the supplicant and must have no section here.
  EXPECT_EQ(ap.find("interface=wlan0\n"), std::string::npos);
  EXPECT_EQ(wifitest::hostapd_verdict(ap), "");
  EXPECT_EQ(wifitest::supplicant_verdict(sb.read("/tmp/wlan0_wpa_supplicant.conf")), "");
}

// Physical parameters of a radio, each from its setting.
TEST(ConfigureWifi, PhysicalParameters) {
  // A case sets one parameter, or two that work together, and names the lines that follow from it.
  // The other parameters keep their usual values and are filtered out below.
  struct Case {
    std::map<std::string, std::string> settings;
    Lines want;  // the lines with one of the prefixes below
  };
  // Antenna masks are reduced to the chains of the board: 7 & 3 gives 3 for sending, while 1 stays
  // 1 for receiving. A number with text after it is refused whole and not cut short: '2000;
  // reboot' gives the distance 500 and not 2000, and '20`reboot`' gives 1600 like an unset power.
  // Distance 0 means auto. A domain name that is not known falls back to DE. The width 40 is
  // written to chanbw as 20, while 5 is written as it is.
  const Case cases[] = {
      {{{"wlan0_channelbw", "40"}}, {"write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw 20"}},
      {{{"wlan0_channelbw", "5"}}, {"write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw 5"}},
      {{}, {"write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw 2"}},
      {{{"wlan0_txantenna", "7"}, {"wlan0_rxantenna", "1"}}, {"exec iw phy phy0 set antenna 3 1"}},
      {{{"wlan0_fc", "5"}}, {"exec iw dev wlan0 set compr off"}},
      {{{"wlan0_fc", "3"}, {"wlan0_fc_th", "1000"}}, {"exec iw dev wlan0 set compr lz4 1000"}},
      {{{"wlan0_distance", "0"}}, {"exec iw phy phy0 set distance auto"}},
      {{{"wlan0_distance", "2000"}}, {"exec iw phy phy0 set distance 2000"}},
      {{{"wlan0_distance", "2000; reboot"}}, {"exec iw phy phy0 set distance 500"}},
      {{{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "900"}}, {"exec iwconfig wlan0 rts 900"}},
      {{{"wlan0_txpwrdbm", "20"}}, {"shell iw phy phy0 set txpower fixed 2000"}},
      {{{"wlan0_txpwrdbm", "20`reboot`"}}, {"shell iw phy phy0 set txpower fixed 1600"}},
      {{{"wlan0_atf", "0"}}, {"write /sys/kernel/debug/ieee80211/phy0/airtime_flags 0"}},
      {{{"wlan0_intmit", "0"}}, {"write /sys/kernel/debug/ieee80211/phy0/ath9k/ani 0"}},
      {{{"wlan0_regdomain", "GERMANY"}}, {"exec iw reg set 00", "exec iw reg set DE"}},
      {{{"wlan0_regdomain", "ATLANTIS"}}, {"exec iw reg set 00", "exec iw reg set DE"}},
  };
  // Holds a prefix for each kind of line the table expects. A new case about another command needs
  // its prefix added here, or its line is dropped before the comparison.
  const std::initializer_list<std::string> prefixes = {
      "write /sys/kernel/debug/ieee80211/phy0/ath9k/chanbw", "exec iw phy phy0 set antenna",
      "exec iw dev wlan0 set compr", "exec iw phy phy0 set distance", "exec iwconfig wlan0 rts",
      "shell iw phy phy0 set txpower", "write /sys/kernel/debug/ieee80211/phy0/airtime",
      "write /sys/kernel/debug/ieee80211/phy0/ath9k/ani", "exec iw reg"};
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    radio_board(sb);
    // The base settings go into a map first, and the loop below assigns over them, so a case may
    // replace one of them before anything reaches the sandbox.
    std::map<std::string, std::string> s = {{"wlan1_net_mode", "disabled"},
                                            {"wlan0_channel", "2437"}};
    for (const auto& kv : c.settings) s[kv.first] = kv.second;
    set_all(sb, s);
    sb.service({"configurewifi", "start"});
    Lines got = with_prefix(effects(sb), prefixes);
    Lines want = c.want;
    // Every case has the lines it does not name at their defaults.
    Lines filtered;
    // Narrows the result to the lines a case speaks about. A line is kept when it starts like an
    // expected line up to that line's last blank, which leaves the final value open. For 'set
    // distance auto' the stem is 'exec iw phy phy0 set distance', so a line with 500 is kept too
    // and fails the comparison instead of vanishing.
    for (const auto& l : got) {
      bool named = false;
      for (const auto& w : c.want) {
        // The stem ends before the last blank. For 'set antenna 3 1' it still includes the 3, and
        // for 'exec iw reg set DE' it covers the line with 00 as well, which is why those cases
        // expect both.
        auto sp = w.rfind(' ');
        named = named || l.rfind(w.substr(0, sp), 0) == 0;
      }
      if (named) filtered.push_back(l);
    }
    EXPECT_EQ(filtered, want) << c.settings.begin()->first;
  }
  // The antennas: the used masks are stored back where one was reduced.
  qntest::Sandbox sb;
  radio_board(sb);
  set_all(sb, {{"wlan1_net_mode", "disabled"}, {"wlan0_txantenna", "7"}, {"wlan0_rxantenna", "1"}});
  sb.service({"configurewifi", "start"});
  // The sending mask was asked for as 7 and used as 3, so 3 replaces it in the settings. The
  // receiving mask 1 fits the board and stays as it was set.
  EXPECT_EQ(sb.get("wlan0_txantenna"), "3");
  EXPECT_EQ(sb.get("wlan0_rxantenna"), "1");
}

// Even with both radios off, the run sets the regulatory domain, stops the roaming daemon and
// resets the LEDs. No line for a phy, a bridge or a daemon start may appear. The markers are
// written all the same, so whatever looks for them sees a radio that has been dealt with.
TEST(ConfigureWifi, DisabledRadioHasNothingButItsMarker) {
  qntest::Sandbox sb;
  radio_board(sb);
  set_all(sb, {{"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"}});
  sb.service({"configurewifi", "start"});
  EXPECT_EQ(effects(sb), (Lines{"exec iw reg set 00", "exec iw reg set US",
                                "kill KILL roaming_daemon", "exec startservice resetleds -f"}));
  EXPECT_TRUE(sb.exists("/tmp/wlan0_configured"));
  EXPECT_TRUE(sb.exists("/tmp/wlan1_configured"));
}

// The links are handled in two passes. The first creates those with a usable peer address and sets
// the peer; the second, after br1 has been built, treats each link by its enable value: 1 gives it
// an address of its own, 2 puts it into br1, 3 into br0.
TEST(ConfigureWifi, WdsLinksAndSecondBridge) {
  qntest::Sandbox sb;
  radio_board(sb);
  // No netmask is set for br1, and the expected address line has 255.255.255.0. The four links
  // cover the three enable values, and the last two test the peer address.
  set_all(sb, {{"wlan1_net_mode", "disabled"},
               {"wlan0_channel", "2437"},
               {"wlan0_wds1_enable", "1"},
               {"wlan0_wds1_if", "wds0.1"},
               {"wlan0_wds1_hwaddr", "00:11:22:33:44:55"},
               {"wlan0_wds1_ipaddr", "10.1.0.1"},
               {"wlan0_wds1_netmask", "255.255.255.0"},
               {"wlan0_wds2_enable", "3"},
               {"wlan0_wds2_if", "wds0.2"},
               {"wlan0_wds2_hwaddr", "00:11:22:33:44:66"},
               // no peer address: never created
               {"wlan0_wds3_enable", "2"},
               {"wlan0_wds3_if", "wds0.3"},
               // a peer address that is none
               {"wlan0_wds4_enable", "3"},
               {"wlan0_wds4_if", "wds0.4"},
               {"wlan0_wds4_hwaddr", "00:11:22:33:44:77 ; reboot"},
               {"wlan0_br1_enable", "1"},
               {"wlan0_br1_ipaddr", "10.2.0.1"}});
  sb.service({"configurewifi", "start"});
  Lines got = with_prefix(effects(sb), {"exec iw phy0 interface add wds", "exec iw dev wds",
                                        "exec ifconfig wds", "ifflags wds", "ifaddr br1",
                                        "ifflags br1", "bridge"});
  EXPECT_EQ(got, (Lines{"bridge addif br0 wlan0",
                        "exec iw phy0 interface add wds0.1 type wds",
                        "exec iw dev wds0.1 set peer 00:11:22:33:44:55",
                        "exec ifconfig wds0.1 0.0.0.0 up",
                        "exec iw phy0 interface add wds0.2 type wds",
                        "exec iw dev wds0.2 set peer 00:11:22:33:44:66",
                        "exec ifconfig wds0.2 0.0.0.0 up",
                        // the second bridge
                        "ifflags br1 0x0", "bridge del br1", "bridge add br1", "ifaddr br1 10.2.0.1 255.255.255.0",
                        "ifflags br1 0x1043",
                        // each link by its kind
                        "ifflags wds0.1 0x0",
                        "exec ifconfig wds0.1 10.1.0.1 broadcast 10.1.0.255 netmask 255.255.255.0 up",
                        "ifflags wds0.2 0x0", "ifflags wds0.2 0x1043", "bridge addif br0 wds0.2",
                        "ifflags wds0.3 0x0", "exec ifconfig wds0.3 up", "bridge addif br1 wds0.3",
                        "ifflags wds0.4 0x0", "ifflags wds0.4 0x1043", "bridge addif br0 wds0.4"}));
  // A station radio creates no WDS peers.
  qntest::Sandbox st;
  radio_board(st);
  set_all(st, {{"wlan1_net_mode", "disabled"},
               {"wlan0_mode", "sta"},
               {"wlan0_wds1_enable", "1"},
               {"wlan0_wds1_if", "wds0.1"},
               {"wlan0_wds1_hwaddr", "00:11:22:33:44:55"}});
  st.service({"configurewifi", "start"});
  // The settings of the link are those that created wds0.1 above; the station mode is what keeps
  // the creation from happening.
  EXPECT_TRUE(with_prefix(effects(st), {"exec iw phy0 interface add wds"}).empty());
}

// Starts from a board that looks configured, with interfaces, a bridge port, running daemons and
// files, and checks that the teardown finds all this from the system's state. No wireless settings
// are made beyond those of the board.
TEST(DeconfigureWifi, StopsDaemonsAndRemovesEveryInterface) {
  qntest::Sandbox sb;
  radio_board(sb);
  // Both names are listed below the device of phy0 in sysfs, which ties them to the radio. wlan0.1
  // is not named in a setting here, so it has to be found in this way.
  for (const char* i : {"wlan0", "wlan0.1"}) {
    sb.add_iface(i);
    sb.write(std::string("/sys/class/ieee80211/phy0/device/net/") + i + "/type", "1\n");
  }
  // wlan0 is a port of br0.
  sb.add_iface("br0");
  // The membership is laid down from both sides, the bridge's list of ports and the port's link to
  // its bridge, so that it holds whichever side is read.
  sb.write("/sys/class/net/br0/bridge/stp_state", "0\n");
  sb.write("/sys/class/net/br0/brif/wlan0/port_no", "1\n");
  sb.write("/sys/class/net/wlan0/brport/bridge", "br0\n");
  sb.add_process("hostapd", 300);
  sb.add_process("wpa_supplicant", 301);
  sb.write("/tmp/wlan0_hostap.conf", "old");
  sb.write("/tmp/wlan0_configured", "");
  sb.write("/var/run/ath_state", "x");
  // Drops what the preparation may have left in the trace, so that the comparison covers the
  // service run alone.
  sb.clear_trace();
  sb.service({"deconfigurewifi", "start"});
  Lines got = with_prefix(effects(sb), {"kill", "exec ifconfig", "exec iw", "bridge"});
  // The daemons are told to stop before their interfaces go. wlan0 leaves br0 first and is then
  // taken down and deleted; wlan0.1 is not a port, so no bridge line is expected for it.
  EXPECT_EQ(got, (Lines{"kill TERM hostapd", "kill TERM wpa_supplicant", "bridge delif br0 wlan0",
                        "exec ifconfig wlan0 down",
                        "exec iw wlan0 del", "exec ifconfig wlan0.1 down", "exec iw wlan0.1 del"}));
  // The configuration, the marker and the state file must all be gone, otherwise a later start
  // could mistake leftovers of this run for its own.
  EXPECT_FALSE(sb.exists("/tmp/wlan0_hostap.conf"));
  EXPECT_FALSE(sb.exists("/tmp/wlan0_configured"));
  EXPECT_FALSE(sb.exists("/var/run/ath_state"));
}

// A name in the virtual interface list that is none, or of another radio,
// is skipped with a log line; the others come up.
TEST(ConfigureWifi, UnusableVifNamesAreSkipped) {
  qntest::Sandbox sb;
  radio_board(sb);
  // The usable name stands between the two others, so the test fails if the list is given up at
  // the first bad entry.
  set_all(sb, {{"wlan1_net_mode", "disabled"},
               {"wlan0_channel", "2437"},
               {"wlan0_vifs", "wlan1.1 wlan0.2 ../x"}});
  sb.service({"configurewifi", "start"});
  std::string ap = sb.read("/tmp/wlan0_hostap.conf");
  // wlan0.2 follows the primary in the file, hence bss= and not interface=, although the entry
  // before it in the list was left out.
  EXPECT_NE(ap.find("\nbss=wlan0.2\n"), std::string::npos);
  EXPECT_EQ(ap.find("wlan1.1"), std::string::npos);
  Lines logs = sb.trace_lines({"log"});
  // The log line quotes the entry and names the setting it came from. An exact match holds that
  // wording fixed.
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "log wireless: wlan0_vifs: entry 'wlan1.1' left out: not a virtual "
                      "interface of this radio"),
            logs.end());
  EXPECT_EQ(wifitest::hostapd_verdict(ap), "");
}

}  // namespace

namespace {

// A daemon runs only on a file written for it. A station whose network
// name is refused gets no file (a block without its name would join any
// network), as does a security the supplicant file has no case for, and
// an access point whose only interface contributes no section; none of
// them gets its daemon. 32 bytes are the most a name can hold.
TEST(ConfigureWifi, NoDaemonOnAFileNotWritten) {
  // One byte on either side of the limit: with 32 bytes the file is written and the supplicant
  // runs, with 33 neither happens.
  const std::string n32(32, 'A'), n33(33, 'A');
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    bool file;  // the station's file is written and its daemon started
  };
  // The 33-byte name is tried for an open station, an enterprise station and a mesh point, and a
  // missing name for a psk2 station and an ad-hoc member. This covers the separate forms a network
  // block can take. Two cases fail on their security instead of their name.
  const Case cases[] = {
      {"open station, a 33-byte name",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", n33}}, false},
      {"open station, a 32-byte name",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", n32}}, true},
      {"psk2 station without a name",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"}}, false},
      {"psk2 station, a 32-byte name",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_ssid", n32}},
       true},
      {"enterprise station, a 33-byte name",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "wpa2 peap"}, {"wlan0_ssid", n33},
        {"wlan0_peap8021xuser", "me"}, {"wlan0_peap8021xpasswd", "pw"}},
       false},
      {"mesh point, a 33-byte mesh id",
       {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_ssid", n33}, {"wlan0_channel", "2437"}},
       false},
      {"ad-hoc member without a name", {{"wlan0_mode", "infra"}, {"wlan0_akm", "disabled"}},
       false},
      {"SAE station (no supplicant file for it)",
       {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk3"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_ssid", "up"}},
       false},
      {"802.1X access point", {{"wlan0_mode", "ap"}, {"wlan0_akm", "8021X"}}, false},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    radio_board(sb);
    sb.set("wlan1_net_mode", "disabled");
    // An old file of an earlier configuration is not used either.
    sb.write("/tmp/wlan0.1_wpa_supplicant.conf", "network={\n}\n");
    std::map<std::string, std::string> kv = c.settings;
    set_all(sb, kv);
    sb.service({"configurewifi", "start"});
    const bool ap = c.settings.at("wlan0_mode") == "ap";
    // Picks the file and the daemon that belong to the mode. The blank at the end of the daemon's
    // text makes the command word match as a whole.
    const std::string path = ap ? "/tmp/wlan0_hostap.conf" : "/tmp/wlan0_wpa_supplicant.conf";
    const std::string daemon = ap ? "exec hostapd " : "exec wpa_supplicant ";
    Lines execs = with_prefix(effects(sb), {daemon});
    // For an access point the file itself may exist, so its presence proves nothing. What counts
    // is that no interface opens it and, further down, that hostapd is not started on it.
    if (ap) {
      // The radio section alone, so that a virtual interface could open it.
      EXPECT_EQ(sb.read(path).find("\ninterface="), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(sb.exists(path), c.file) << c.what;
    }
    // Counts the starts, so a daemon started twice on a good file fails just like one started on a
    // missing file.
    EXPECT_EQ(execs.size(), c.file ? 1u : 0u) << c.what;
    // The cases that get a file all use the 32-byte name, so the text must hold it in full, in
    // quotes and not shortened.
    if (c.file && !ap) {
      std::string text = sb.read(path);
      EXPECT_NE(text.find("\tssid=\"" + n32 + "\"\n"), std::string::npos) << c.what;
      EXPECT_EQ(wifitest::supplicant_verdict(text), "") << c.what;
    }
    // The log line is expected for a name that is too long. A missing name and an unsupported
    // security also go without a file, but no message is checked for them.
    if (!c.file && c.settings.count("wlan0_ssid") && c.settings.at("wlan0_ssid") == n33) {
      Lines logs = sb.trace_lines({"log"});
      EXPECT_TRUE(std::find(logs.begin(), logs.end(),
                            "log wpa_supplicant: wlan0_ssid is not a network name of 1 to 32 "
                            "bytes, left out") != logs.end())
          << c.what;
    }
  }

  // A mesh virtual interface whose security has no file gets no
  // supplicant, and its old file is gone.
  qntest::Sandbox sb;
  // The radio's primary stays a normal access point here, so the run goes on past it to the mesh
  // interface. The old file is laid down first to show that it is removed, not just left unused.
  radio_board(sb);
  set_all(sb, {{"wlan1_net_mode", "disabled"}, {"wlan0_ssid", "ap"}, {"wlan0_vifs", "wlan0.1"},
               {"wlan0.1_mode", "mesh"}, {"wlan0.1_akm", "psk3"}, {"wlan0.1_ssid", "m"},
               {"wlan0.1_wpa_psk", "secretpass"}});
  sb.write("/tmp/wlan0.1_wpa_supplicant.conf", "network={\n}\n");
  sb.service({"configurewifi", "start"});
  EXPECT_FALSE(sb.exists("/tmp/wlan0.1_wpa_supplicant.conf"));
  EXPECT_TRUE(with_prefix(effects(sb), {"exec wpa_supplicant "}).empty());
}

// The authenticator opens the first interface of its file by name and
// makes the later ones itself. When that first one is a virtual interface
// (the primary or an earlier virtual one left out, or the radio a station)
// it is made with iw, so the radio's other access points come up.
TEST(ConfigureWifi, LeftOutFirstInterfaceLeavesTheOthersUp) {
  // Each case leaves out a different interface in front and states which one then opens the file
  // and which one iw has to make for it.
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    std::string opener;  // the interface the file opens with
    Lines made;          // the virtual interfaces iw makes
  };
  const std::map<std::string, std::string> vifs = {
      {"wlan0_vifs", "wlan0.1 wlan0.2"}, {"wlan0.1_ssid", "one"}, {"wlan0.2_ssid", "two"}};
  // Adds the two common virtual interfaces to the settings of a case. A map's insert does not
  // replace a key that is present, so a value given by the case wins over the common one.
  auto with = [&](std::map<std::string, std::string> kv) {
    kv.insert(vifs.begin(), vifs.end());
    return kv;
  };
  // The passphrase '1234567' has 7 characters, one below the minimum of 8, and so removes its
  // interface. With both the primary and wlan0.1 refused, wlan0.2 moves to the front and is the
  // one iw makes. When the primary itself opens the file, the list is empty, because hostapd makes
  // both virtual interfaces.
  const Case cases[] = {
      {"a primary whose passphrase is refused",
       with({{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "1234567"}}), "wlan0.1",
       {"exec iw phy0 interface add wlan0.1 type managed"}},
      {"a primary whose name is refused", with({{"wlan0_ssid", std::string(33, 'A')}}), "wlan0.1",
       {"exec iw phy0 interface add wlan0.1 type managed"}},
      {"a primary of akm 8021X", with({{"wlan0_akm", "8021X"}}), "wlan0.1",
       {"exec iw phy0 interface add wlan0.1 type managed"}},
      {"a primary and the first virtual interface refused",
       with({{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "1234567"}, {"wlan0.1_akm", "psk2"},
             {"wlan0.1_wpa_psk", "1234567"}}),
       "wlan0.2", {"exec iw phy0 interface add wlan0.2 type managed"}},
      {"an access point radio as it should be", with({}), "wlan0", {}},
      {"a station radio whose first access point is refused",
       with({{"wlan0_mode", "sta"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", "up"},
             {"wlan0.1_akm", "psk2"}, {"wlan0.1_wpa_psk", "1234567"}}),
       "wlan0.2", {"exec iw phy0 interface add wlan0.2 type managed"}},
      {"a station radio whose first virtual interface is a mesh point",
       with({{"wlan0_mode", "sta"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", "up"},
             {"wlan0.1_mode", "mesh"}, {"wlan0.1_akm", "disabled"}}),
       "wlan0.2", {"exec iw phy0 interface add wlan0.2 type managed"}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    radio_board(sb);
    sb.set("wlan1_net_mode", "disabled");
    set_all(sb, c.settings);
    sb.service({"configurewifi", "start"});
    Lines all = effects(sb);
    Lines made;
    // The dot at the end of the prefix leaves out the creation of wlan0 itself. The test for '
    // type managed' then drops the mesh point of the last case, which is made with iw too but is
    // no access point.
    for (const auto& l : with_prefix(all, {"exec iw phy0 interface add wlan0."}))
      if (l.find(" type managed") != std::string::npos) made.push_back(l);
    EXPECT_EQ(made, c.made) << c.what;
    std::string text = sb.read("/tmp/wlan0_hostap.conf");
    // The opener must start a line of its own as interface=, the form hostapd opens by name. A
    // bss= line for the same name would not satisfy this.
    EXPECT_NE(text.find("\ninterface=" + c.opener + "\n"), std::string::npos) << c.what;
    // The radio section has to be there even when the primary is left out, since the remaining
    // access points depend on its channel and country.
    EXPECT_NE(text.find("\ncountry_code="), std::string::npos) << c.what;
    EXPECT_EQ(with_prefix(all, {"exec hostapd "}).size(), 1u) << c.what;
    EXPECT_EQ(wifitest::hostapd_verdict(text, sb.root()), "") << c.what;
  }
}

}  // namespace
