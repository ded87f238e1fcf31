// The access-point file, written in-process on the fixture board: radio
// sections by band, width and mode, interface sections by security, MAC
// filters, BSSIDs, and hostile names and keys. Every file is read by
// Debian's hostapd.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/values.h"
#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"
#include "wireless/wireless.h"

namespace {

using wifitest::Lines;

// The arguments of one configure_hostapd call. A call with first set to 1 begins the radio's file,
// and k selects the interface: 0 is the primary, 1 is wlan0.1. A station radio's file begins with
// {"wlan1", 1, 1}, as its primary has no section.
struct Call {
  const char* radio;
  int first;
  int k;
};

// One written file: the settings, the calls that produce it and what its text must and must not
// hold. The calls run in the order given, and the first names the radio whose file is read, so the
// list may not be empty.
struct Case {
  const char* name;
  std::map<std::string, std::string> settings;
  std::vector<Call> calls;
  Lines want;    // lines that appear, in this order
  // Compared as prefixes, so 'wpa_passphrase=' rules out a passphrase of whatever value, and
  // 'ieee80211n=1' one exact setting.
  Lines absent;  // lines that do not appear
};

// Lines of a text.
Lines lines_of(const std::string& t) { return qntest::lines(t); }

// True when `want` appears in `all` in order (other lines between).
bool in_order(const Lines& all, const Lines& want, std::string* missing) {
  // Position of the next wanted line. It moves on by one at most for each line of the file, so a
  // line wanted twice has to occur twice. The enterprise case relies on this with
  // 'auth_server_port=1812', once for each of its two servers.
  size_t i = 0;
  for (const auto& l : all)
    if (i < want.size() && l == want[i]) ++i;
  // Reports the first wanted line that was not reached. It may well stand in the file, but before
  // its predecessor in the list.
  if (i < want.size()) *missing = want[i];
  return i == want.size();
}

// Writes the settings, runs the calls in this process and returns the text of the radio's file.
// The settings come before the InProcess object. The sandbox belongs to the caller, who can look
// at the file's mode and other files afterwards.
std::string file_after(const Case& c, qntest::Sandbox& sb) {
  for (const auto& [k, v] : c.settings) sb.set(k, v);
  qntest::InProcess in(sb);
  for (const auto& call : c.calls) configure_hostapd(call.radio, call.first, call.k);
  return sb.read(std::string("/tmp/") + c.calls.front().radio + "_hostap.conf");
}

// As it stands this is a key of 64 hex digits. Its first 63 characters make the longest
// passphrase, so one constant gives both sides of that border, and a last digit swapped for 'g'
// gives a value that is neither.
const std::string k64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// In the 5 GHz cases the centre channel follows from block and width. At 80 MHz channel 36 lies in
// the block 36 to 48 with centre 42, and channel 100 in 100 to 112 with centre 106. At 160 MHz
// channel 52 lies in the upper half of 36 to 64, whose centre is 50.
TEST(HostapdFile, Cases) {
  // Each entry changes a few settings on the fixture board. The value of wpa is a sum: 1 for psk,
  // 2 for psk2 or psk3, so 'psk psk2' gives 3. Management frame protection, ieee80211w, is 2 where
  // SAE or OWE stands alone and 1 where psk2 is allowed beside psk3. WEP keys are counted from 1
  // in the settings and from 0 in the file, so wlan0_key 2 becomes wep_default_key=1. Without a
  // usable automatic channel the 2.4 GHz radio takes channel 6.
  const std::vector<Case> cases = {
      {"WPA and WPA2 with TKIP and CCMP",
       {{"wlan0_akm", "psk psk2"}, {"wlan0_crypto", "tkip+aes"}, {"wlan0_wpa_psk", "secretpass"}},
       {{"wlan0", 1, 0}},
       {"wpa=3", "wpa_passphrase=secretpass", "wpa_key_mgmt=WPA-PSK ",
        "wpa_pairwise=TKIP CCMP", "okc=0"},
       {"ieee80211n=0", "ieee80211w=1"}},
      {"a 64-digit key", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", k64}}, {{"wlan0", 1, 0}},
       {"wpa_psk=" + k64}, {"wpa_passphrase=" + k64}},
      {"a 63-character passphrase",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", k64.substr(0, 63)}},
       {{"wlan0", 1, 0}},
       {"wpa_passphrase=" + k64.substr(0, 63)},
       {}},
      {"WPA3 personal",
       {{"wlan0_akm", "psk3"}, {"wlan0_crypto", "aes"}, {"wlan0_wpa_psk", "secretpass"}},
       {{"wlan0", 1, 0}},
       {"wpa=2", "wpa_passphrase=secretpass", "wpa_key_mgmt=SAE ", "ieee80211w=2",
        "wpa_pairwise=CCMP"},
       {}},
      {"WPA2 and WPA3 transition",
       {{"wlan0_akm", "psk2 psk3"}, {"wlan0_crypto", "aes"}, {"wlan0_wpa_psk", "secretpass"}},
       {{"wlan0", 1, 0}},
       {"wpa=2", "wpa_key_mgmt=WPA-PSK SAE ", "ieee80211w=1"},
       {}},
      {"OWE", {{"wlan0_akm", "owe"}, {"wlan0_crypto", "aes"}}, {{"wlan0", 1, 0}},
       {"wpa=2", "wpa_key_mgmt=OWE ", "ieee80211w=2", "wpa_pairwise=CCMP", "okc=1"},
       {"disable_pmksa_caching=1"}},
      {"WPA2 enterprise with a second server and accounting",
       {{"wlan0_akm", "wpa2"},
        {"wlan0_crypto", "aes"},
        {"wan_proto", "disabled"},
        {"wlan0_radius_ipaddr", "192.168.1.10"},
        {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "radsecret"},
        {"wlan0_radius2_ipaddr", "192.168.1.11"},
        {"wlan0_radius2_port", "1812"},
        {"wlan0_radius2_key", "radsecret2"},
        {"wlan0_acct", "1"},
        {"wlan0_acct_ipaddr", "192.168.1.10"},
        {"wlan0_acct_port", "1813"},
        {"wlan0_acct_key", "acctsecret"}},
       {{"wlan0", 1, 0}},
       {"wpa=2", "wpa_key_mgmt=WPA-EAP ", "ieee8021x=1", "own_ip_addr=192.168.1.1",
        "eap_server=0", "auth_algs=1", "radius_retry_primary_interval=600",
        "auth_server_addr=192.168.1.10", "auth_server_port=1812",
        "auth_server_shared_secret=radsecret", "auth_server_addr=192.168.1.11",
        "auth_server_port=1812", "auth_server_shared_secret=radsecret2",
        "acct_server_addr=192.168.1.10", "acct_server_port=1813",
        "acct_server_shared_secret=acctsecret", "wpa_pairwise=CCMP"},
       {"wpa_passphrase="}},
      {"RADIUS with its own client address",
       {{"wlan0_akm", "radius"},
        {"wlan0_local_ip", "10.0.0.2"},
        {"wlan0_radius_ipaddr", "10.0.0.1"},
        {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "k"}},
       {{"wlan0", 1, 0}},
       {"ieee8021x=1", "radius_client_addr=10.0.0.2", "own_ip_addr=10.0.0.2",
        "auth_server_addr=10.0.0.1"},
       {}},
      {"WEP with a shared key",
       {{"wlan0_akm", "wep"},
        {"wlan0_authmode", "shared"},
        {"wlan0_key1", "0123456789"},
        {"wlan0_key2", "\"abcde\""},
        {"wlan0_key", "2"},
        {"wlan0_net_mode", "bg-mixed"}},
       {{"wlan0", 1, 0}},
       {"logger_syslog=-1", "auth_algs=2", "wep_key0=0123456789", "wep_key1=\"abcde\"",
        "wep_default_key=1"},
       {"ieee80211n=1"}},
      {"MAC filter, deny list",
       {{"wlan0_macmode", "deny"}, {"wlan0_maclist", "00:11:22:33:44:55 nonsense 66:77:88:99:AA:BB"}},
       {{"wlan0", 1, 0}},
       {"deny_mac_file=/tmp/wlan0_deny", "macaddr_acl=0"},
       {}},
      {"MAC filter, allow list",
       {{"wlan0_macmode", "allow"}, {"wlan0_maclist", "00:11:22:33:44:55"}},
       {{"wlan0", 1, 0}},
       {"accept_mac_file=/tmp/wlan0_accept", "macaddr_acl=1"},
       {}},
      {"802.11n at 40 MHz above",
       {{"wlan0_channel", "2437"}, {"wlan0_channelbw", "40"}, {"wlan0_nctrlsb", "ull"},
        {"wlan0_smps", "1"}},
       {{"wlan0", 1, 0}},
       {"ieee80211n=1", "dynamic_ht40=0",
        std::string("ht_capab=[HT40+][LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1]") +
            "[DSSS_CCK-40][MAX-AMSDU-7935][SMPS-STATIC]",
        "hw_mode=g", "channel=6", "frequency=2437"},
       {"require_ht=1"}},
      {"802.11ac only at 80 MHz",
       {{"wlan1_channel", "5180"}, {"wlan1_channelbw", "80"}, {"wlan1_net_mode", "ac-only"}},
       {{"wlan1", 1, 0}},
       {"tx_queue_data2_burst=0", "wmm_ac_be_txop_limit=0", "require_ht=1", "ieee80211n=1",
        "ht_capab=[HT40+][LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935]",
        std::string("vht_capab=[MAX-MPDU-11454][RXLDPC][SHORT-GI-80][TX-STBC-2BY1]") +
            "[RX-STBC-1][MAX-A-MPDU-LEN-EXP7]",
        "ieee80211ac=1", "require_vht=1", "ieee80211d=1", "ieee80211h=1", "vht_oper_chwidth=1",
        "vht_oper_centr_freq_seg0_idx=42", "hw_mode=a", "basic_rates=60 120 240", "channel=36"},
       {"ieee80211ac=0"}},
      {"802.11ac at 160 MHz on the upper half",
       {{"wlan1_channel", "5260"}, {"wlan1_channelbw", "160"}, {"wlan1_net_mode", "mixed"}},
       {{"wlan1", 1, 0}},
       {"ht_capab=[HT40+][LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935]",
        "vht_oper_chwidth=2", "vht_oper_centr_freq_seg0_idx=50", "channel=52"},
       {}},
      {"802.11a only on an 802.11ac radio",
       {{"wlan1_channel", "5180"}, {"wlan1_net_mode", "a-only"}},
       {{"wlan1", 1, 0}},
       {"ieee80211ac=0", "hw_mode=a", "supported_rates=60 90 120 180 240 360 480 540"},
       {"ieee80211n=1", "vht_oper_chwidth=0"}},
      {"802.11b only",
       {{"wlan0_channel", "2412"}, {"wlan0_net_mode", "b-only"}},
       {{"wlan0", 1, 0}},
       {"hw_mode=b", "supported_rates=10 20 55 110", "channel=1"},
       {"ieee80211n=1"}},
      {"TKIP on a later interface turns 802.11n off",
       {{"wlan0_vifs", "wlan0.1"},
        {"wlan0.1_akm", "psk2"},
        {"wlan0.1_crypto", "tkip"},
        {"wlan0.1_wpa_psk", "secretpass"},
        {"wlan0_akm", "psk2"},
        {"wlan0_crypto", "tkip"},
        {"wlan0_wpa_psk", "secretpass"}},
       {{"wlan0", 1, 0}, {"wlan0", 0, 1}},
       {"interface=wlan0", "wpa_pairwise=TKIP", "bss=wlan0.1", "ieee80211n=0", "wpa_pairwise=TKIP"},
       {}},
      {"debug level 2", {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"}, {"wlan0_wpa_debug", "2"}},
       {{"wlan0", 1, 0}},
       {"logger_syslog=-1", "logger_syslog_level=2", "logger_stdout=-1"},
       {}},
      {"beacon limit with virtual interfaces",
       {{"wlan1_bcn", "50"}, {"wlan1_vifs", "wlan1.1"}, {"wlan1_channel", "5180"}},
       {{"wlan1", 1, 0}},
       {"beacon_int=100"},
       {}},
      {"no beacon limit without them",
       {{"wlan1_bcn", "50"}, {"wlan1_channel", "5180"}},
       {{"wlan1", 1, 0}},
       {"beacon_int=50"},
       {}},
      {"a station radio's first access point takes the band's channel",
       {{"wlan1_mode", "sta"}, {"wlan1_vifs", "wlan1.1"}, {"wlan1_channelbw", "80"}},
       {{"wlan1", 1, 1}},
       {"vht_oper_chwidth=1", "vht_oper_centr_freq_seg0_idx=106", "channel=100",
        "frequency=5500", "interface=wlan1.1"},
       {}},
      {"automatic channel that fails", {}, {{"wlan0", 1, 0}}, {"channel=6", "frequency=2437"}, {}},
      {"domain", {{"wlan0_regdomain", "GERMANY"}}, {{"wlan0", 1, 0}}, {"country_code=DE"}, {}},
      {"the other options of an interface",
       {{"wlan0_closed", "1"},
        {"wlan0_ap_isolate", "1"},
        {"wlan0_maxassoc", "32"},
        {"wlan0_dtim", "3"},
        {"wlan0_mode", "wdsap"},
        {"wlan0_rts", "1"},
        {"wlan0_rtsvalue", "900"},
        {"wlan0_config", "max_listen_interval=100"}},
       {{"wlan0", 1, 0}},
       {"wds_sta=1", "ap_isolate=1", "ignore_broadcast_ssid=1", "max_num_sta=32", "dtim_period=3",
        "rts_threshold=900", "", "max_listen_interval=100"},
       {}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    std::string text = file_after(c, sb);
    Lines all = lines_of(text);
    std::string missing;
    // On a failure the whole file is printed, since the order of the lines is often what went
    // wrong.
    EXPECT_TRUE(in_order(all, c.want, &missing)) << c.name << ": missing " << missing << "\n"
                                                 << text;
    for (const auto& a : c.absent)
      for (const auto& l : all) EXPECT_NE(l.rfind(a, 0), 0u) << c.name << ": " << a;
    // The list of wanted lines is partial, so the daemon's own reading covers the rest of the
    // file. The MAC filter cases name further files, hence the sandbox root.
    EXPECT_EQ(wifitest::hostapd_verdict(text, sb.root()), "") << c.name;
    // The file can hold passphrases and RADIUS secrets, so no one but its owner may read it,
    // whatever the security of the case.
    EXPECT_EQ(sb.mode("/tmp/" + std::string(c.calls.front().radio) + "_hostap.conf"), 0600u);
  }
}

// Looks at what configure_hostapd leaves behind besides its main file: the list for the MAC filter
// and the values written back to the settings.
TEST(HostapdFile, MacFilterListAndSideEffects) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  sb.set("wlan0_macmode", "deny");
  // The middle word carries a control character and is no address. The blank after \x01 ends the
  // escape; a hex digit directly behind it would be read as part of it.
  sb.set("wlan0_maclist", "00:11:22:33:44:55 nonsense\x01 66:77:88:99:AA:BB");
  sb.set("wlan0_akm", "psk psk2");
  sb.set("wlan0_crypto", "tkip+aes");
  sb.set("wlan0_wpa_psk", "secretpass");
  {
    qntest::InProcess in(sb);
    configure_hostapd("wlan0", 1, 0);
  }
  // One address to a line, in the order of the setting, with the bad word dropped and the good one
  // after it kept.
  EXPECT_EQ(sb.read("/tmp/wlan0_deny"), "00:11:22:33:44:55\n66:77:88:99:AA:BB\n");
  // The combined values are split into single flags: 'psk psk2' sets the first two and 'tkip+aes'
  // the last two.
  for (const char* k : {"wlan0_psk", "wlan0_psk2", "wlan0_ccmp", "wlan0_tkip"})
    EXPECT_EQ(sb.get(k), "1") << k;
  EXPECT_EQ(sb.get("wlan0_protmode"), "None");
  EXPECT_EQ(sb.get("wlan0_radius2_ipaddr"), "");  // only for RADIUS interfaces
}

// BSSIDs of virtual interfaces: derived from the radio's address, or the
// board's rule on the two boards that set the local bit.
TEST(HostapdFile, VirtualInterfaceAddresses) {
  // The board code selects the rule by which the address of interface number k is derived from
  // that of the radio.
  struct Case {
    const char* board_code;
    int k;
    const char* want;
  };
  // The radio has 02:00:5E:20:00:01. Under the general rule the first octet changes: 00 for the
  // first interface, 04 for the second, with the other five kept. On the two special boards the
  // first octet stays 02 and the last one counts up, so k = 1 gives 02 and k = 3 gives 04.
  const Case cases[] = {{"0", 1, "00:00:5E:20:00:01"},
                        {"0", 2, "04:00:5E:20:00:01"},
                        {"1052929", 1, "02:00:5E:20:00:02"},
                        {"1057025", 3, "02:00:5E:20:00:04"}};
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    sb.write("/etc/board", std::string(wifitest::kBoard) + "code=" + c.board_code + "\n");
    sb.set("wlan0_hwaddr", "02:00:5E:20:00:01");
    sb.set("wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3");
    {
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
      // The call for k follows directly on the one for the primary, without those between them.
      // The address therefore has to come from the interface's number and not from a count of
      // earlier calls.
      configure_hostapd("wlan0", 0, c.k);
    }
    std::string v = "wlan0." + std::to_string(c.k);
    // The address must be the same in the settings and in the bssid line of the file, since both
    // describe one interface.
    EXPECT_EQ(sb.get(v + "_hwaddr"), c.want) << c.board_code << " " << c.k;
    EXPECT_NE(sb.read("/tmp/wlan0_hostap.conf").find("bssid=" + std::string(c.want)),
              std::string::npos);
  }
}

// Names and keys that could add a line: a name the plain form cannot hold
// is written in hex, a key outside its forms leaves its interface out (the
// others come up), a secret that would break its line is left out.
TEST(HostapdFile, HostileNamesAndKeys) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    Lines want;
  };
  // In the hex form two digits stand for a byte and there are no quotes: 'evil', a line break and
  // 'wpa=0' become 6576696c 0a 7770613d30, so the break cannot end the line. A byte e9 on its own
  // is not UTF-8 and is written in hex, while c3 a9 is valid and stays plain.
  const Case cases[] = {
      {"a name with a line break", {{"wlan0_ssid", "evil\nwpa=0"}}, {"ssid2=6576696c0a7770613d30"}},
      {"a name with '=' and quotes", {{"wlan0_ssid", "a=b\"c'"}}, {"ssid=a=b\"c'"}},
      {"a name that is not UTF-8", {{"wlan0_ssid", "caf\xe9"}}, {"ssid2=636166e9"}},
      {"a UTF-8 name", {{"wlan0_ssid", "caf\xc3\xa9"}}, {"ssid=caf\xc3\xa9"}},
      // 32 bytes are the most the daemon takes; a longer name is refused
      // (below) rather than have the daemon refuse the whole radio.
      {"a 32-byte name", {{"wlan0_ssid", std::string(32, 'n')}}, {"ssid=" + std::string(32, 'n')}},
      {"a 32-byte name that is not UTF-8", {{"wlan0_ssid", std::string(32, '\xff')}},
       {"ssid2=" + std::string(64, 'f')}},
      // The printable ends of a passphrase: a blank and '~'.
      {"a passphrase with a blank and '~'",
       {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", " pass~word "}},
       {"wpa_passphrase= pass~word "}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    for (const auto& [k, v] : c.settings) sb.set(k, v);
    {
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
    }
    std::string text = sb.read("/tmp/wlan0_hostap.conf");
    std::string missing;
    EXPECT_TRUE(in_order(lines_of(text), c.want, &missing)) << c.what << ": " << missing;
    // Covers the first case, where the text after the line break would otherwise stand as an
    // option of its own.
    EXPECT_EQ(text.find("wpa=0"), std::string::npos) << c.what;
    EXPECT_EQ(wifitest::hostapd_verdict(text), "") << c.what;
  }

  // A passphrase that is no WPA passphrase (too short, a control
  // character, DEL, a key that is not hex): the primary is left out, its
  // virtual interface opens the file and comes up.
  const std::string not_hex = k64.substr(0, 63) + "g";
  bool first = true;
  for (const char* bad : {"short", "", "way\ntoo", not_hex.c_str(), "pass\x7fword",
                          "pass\x1fword"}) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    sb.set("wlan0_akm", "psk2");
    // The setting is a single bad value per round, while the guest interface stays open and valid.
    // What is missing from the file is thus due to the passphrase alone.
    sb.set("wlan0_wpa_psk", bad);
    sb.set("wlan0_vifs", "wlan0.1");
    sb.set("wlan0.1_ssid", "guest");
    {
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
      configure_hostapd("wlan0", 0, 1);
    }
    std::string text = sb.read("/tmp/wlan0_hostap.conf");
    // The line break in the search text lets wlan0.1 pass and catches interface=wlan0. With the
    // primary gone, the guest interface has to open the file, which the next check confirms.
    EXPECT_EQ(text.find("wlan0\n"), std::string::npos) << val::escaped(bad);
    EXPECT_NE(text.find("\ninterface=wlan0.1\n"), std::string::npos) << bad;
    // The guest network is open, so a passphrase line could come from nowhere but the refused
    // primary.
    EXPECT_EQ(text.find("wpa_passphrase"), std::string::npos) << bad;
    EXPECT_EQ(wifitest::hostapd_verdict(text), "") << bad;
    Lines logs = sb.trace_lines({"log"});
    bool said = false;
    for (const auto& l : logs)
      said = said || l == "log hostapd: wlan0_wpa_psk is not a passphrase of 8 to 63 characters "
                          "or a key of 64 hex digits, left out";
    // Logged once per process; the first case shows it.
    if (first) {
      EXPECT_TRUE(said) << bad;
    }
    first = false;
  }

  // A RADIUS secret with a line break never reaches the file, nor the log.
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  sb.set("wlan0_akm", "radius");
  sb.set("wlan0_radius_ipaddr", "10.0.0.1");
  sb.set("wlan0_radius_port", "1812");
  sb.set("wlan0_radius_key", "sec\nwpa=0");
  {
    qntest::InProcess in(sb);
    configure_hostapd("wlan0", 1, 0);
  }
  std::string text = sb.read("/tmp/wlan0_hostap.conf");
  EXPECT_EQ(text.find("wpa=0"), std::string::npos);
  EXPECT_EQ(sb.trace().find("wpa=0"), std::string::npos);
}

// A secret longer than the authenticator's line would go on as lines of
// its own (any option, a second network name). Each secret holds 255
// bytes at most; a longer one is refused by its key, never shown, and its
// server left out: without its authentication server the access point is
// left out and the radio's next one opens the file.
TEST(HostapdFile, SecretsStayOnTheirLine) {
  // The option name with its '=', 'auth_server_shared_secret=', takes 26 characters. With 4069
  // fillers the line is 4095 characters long before the tail begins, so the tail is what a reader
  // taking the line in pieces could see as a line of its own.
  const std::string inject = std::string(4069, 'A') + "bogus_item=1";
  const std::string renamed = std::string(4069, 'A') + "ssid=INJ";
  struct Case {
    const char* key;
    std::string value;
    bool kept;  // the secret's line is written
  };
  // 255 bytes are kept and 256 refused, which fixes the limit from both sides. The second server's
  // key and the accounting key get the long value too, as each is written by its own option.
  const Case cases[] = {
      {"wlan0_radius_key", inject, false},  {"wlan0_radius_key", renamed, false},
      {"wlan0_radius_key", std::string(256, 's'), false},
      {"wlan0_radius_key", std::string(255, 's'), true},
      {"wlan0_radius2_key", inject, false}, {"wlan0_acct_key", inject, false},
  };
  // Keys whose refusal has been seen in the log. It lives outside the loop because the message
  // comes once per process and not once per sandbox.
  std::set<std::string> logged;
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // Three complete servers with good secrets, and an open guest interface. A case then
    // overwrites one key, so the other two servers show whether the rest of the file survives.
    const std::map<std::string, std::string> kv = {
        {"wlan0_akm", "wpa2"},          {"wlan0_ccmp", "1"},
        {"wlan0_radius_ipaddr", "192.168.1.50"}, {"wlan0_radius_port", "1812"},
        {"wlan0_radius_key", "first"},  {"wlan0_radius2_ipaddr", "192.168.1.51"},
        {"wlan0_radius2_port", "1812"}, {"wlan0_radius2_key", "second"},
        {"wlan0_acct", "1"},            {"wlan0_acct_ipaddr", "192.168.1.52"},
        {"wlan0_acct_port", "1813"},    {"wlan0_acct_key", "third"},
        {"wlan0_vifs", "wlan0.1"},      {"wlan0.1_ssid", "guest"}};
    for (const auto& [k, v] : kv) sb.set(k, v);
    sb.set(c.key, c.value);
    {
      qntest::InProcess in(sb);
      configure_hostapd("wlan0", 1, 0);
      configure_hostapd("wlan0", 0, 1);
    }
    const std::string text = sb.read("/tmp/wlan0_hostap.conf");
    // Names the case by key and length, so that a failure message does not print thousands of
    // characters.
    const std::string what = std::string(c.key) + " of " + std::to_string(c.value.size());
    EXPECT_EQ(text.find("bogus_item"), std::string::npos) << what;
    EXPECT_EQ(text.find("ssid=INJ"), std::string::npos) << what;
    // Works both ways: a secret of 255 bytes has to appear in full, a refused one must not appear.
    EXPECT_EQ(text.find(c.value) != std::string::npos, c.kept) << what;
    EXPECT_EQ(wifitest::hostapd_verdict(text), "") << what;
    Lines logs = sb.trace_lines({"log"});
    // A refusal is logged once per process: the first case of a key shows it.
    if (!c.kept && logged.insert(c.key).second) {
      EXPECT_TRUE(std::find(logs.begin(), logs.end(),
                            "log hostapd: " + std::string(c.key) +
                                " is not a secret on one line of at most 255 characters, left out") !=
                  logs.end())
          << what;
    }
    // Never in the log or the trace, not even in part.
    EXPECT_EQ(sb.trace().find(c.value.substr(0, 64)), std::string::npos) << what;
  }
}

}  // namespace
