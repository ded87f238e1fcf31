// The station file, written in-process on the fixture board: pre-shared
// key, enterprise, open and WEP files, ad-hoc and mesh blocks, scan lists
// and hostile values. Every file is read by Debian's wpa_supplicant.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"
#include "wireless/wireless.h"

namespace {

using wifitest::Lines;

// Applies the settings, runs configure_supplicant for the interface and returns the text of the
// file it wrote. "(none)" stands for no file at all, which an empty string could not tell from an
// empty file.
std::string write(qntest::Sandbox& sb, const std::map<std::string, std::string>& kv,
                  const char* ifname = "wlan0", int adhoc = 0) {
  // A station has a network name unless a case says otherwise.
  sb.set(std::string(ifname) + "_ssid", "upstream");
  // These come after the default name above, so a case that sets its own ssid replaces it.
  for (const auto& [k, v] : kv) sb.set(k, v);
  qntest::InProcess in(sb);
  configure_supplicant(ifname, adhoc);
  std::string path = std::string("/tmp/") + ifname + "_wpa_supplicant.conf";
  return sb.exists(path) ? sb.read(path) : std::string("(none)");
}

// The whole file is compared, so an extra, missing or moved line fails the test. The user's own
// text has to follow the closing brace of the network block.
TEST(SupplicantFile, StationWithPreSharedKey) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  std::string text = write(sb, {{"wlan0_mode", "sta"},
                                {"wlan0_akm", "psk2"},
                                {"wlan0_crypto", "aes"},
                                {"wlan0_ssid", "upstream"},
                                {"wlan0_wpa_psk", "secretpass"},
                                {"wlan0_bssid", "00:11:22:33:44:55"},
                                {"wlan0_supplicantext", "# own text\n"}});
  EXPECT_EQ(text,
            "ap_scan=1\n"
            "ctrl_interface=/var/run/wpa_supplicant\n"
            "fast_reauth=1\n"
            "eapol_version=1\n"
            "network={\n"
            "\tdisable_ht40=1\n"
            "\tssid=\"upstream\"\n"
            "\tbssid=00:11:22:33:44:55\n"
            "\tscan_ssid=1\n"
            "\tkey_mgmt=WPA-PSK \n"
            "\tpairwise=CCMP\n"
            "\tgroup=CCMP TKIP\n"
            "\tproto=RSN\n"
            "\tpsk=\"secretpass\"\n"
            "}\n"
            "# own text\n");
  // The writer also leaves its choices in the settings: "aes" shows up as wlan0_ccmp and "psk2" as
  // wlan0_psk2.
  EXPECT_EQ(sb.get("wlan0_ccmp"), "1");
  EXPECT_EQ(sb.get("wlan0_psk2"), "1");
  // The file holds the passphrase in plain text, so only its owner may read it.
  EXPECT_EQ(sb.mode("/tmp/wlan0_wpa_supplicant.conf"), 0600u);
  // An empty verdict means that the supplicant accepted the file.
  EXPECT_EQ(wifitest::supplicant_verdict(text), "");
}

TEST(SupplicantFile, Cases) {
  // Each row gives settings and the lines they must or must not produce; the rest of the file is
  // not compared.
  struct Case {
    const char* name;
    // The map is sorted and its first key names the interface, so a row needs at least one
    // setting, and all its keys should belong to one interface.
    std::map<std::string, std::string> settings;
    int adhoc;
    // Other lines may stand in between. A line listed twice must occur twice: the enterprise row
    // needs two network blocks, TLS first although its akm setting names peap first.
    Lines want;    // in order
    // Matched as the start of a line, so "\tscan_freq=" rules out that line with whatever value
    // follows.
    Lines absent;  // exact lines
  };
  // A key of 64 hex digits is the key itself and is written without quotes; a passphrase is
  // written inside them.
  const std::string k64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // A range in a scan list advances by 5 MHz: 2437-2462 gives 2437, 2442 and so on up to 2462.
  // 2412-2414 holds a single step and leaves no scan_freq line at all. At 80 MHz, channel 5180
  // lies in the block from 5170 to 5250, hence the centre 5210. WEP keys count from 1 in the
  // settings and from 0 in the file, so key1 becomes wep_key0. In the hex name, 22 is the quote
  // and 0a the line break, which therefore cannot end the line.
  const std::vector<Case> cases = {
      {"a 64-digit key", {{"wlan0_akm", "psk psk2"}, {"wlan0_wpa_psk", k64}}, 0,
       {"\tproto=WPA RSN", "\tpsk=" + k64}, {}},
      {"scan list of frequencies and a range",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"}, {"wlan0_regdomain", "GERMANY"},
        {"wlan0_scanlist", "2412;2437-2462"}},
       0,
       {"\tscan_freq=2412 2437 2442 2447 2452 2457 2462"},
       {}},
      {"a range with a single channel adds nothing",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"}, {"wlan0_scanlist", "2412-2414"}},
       0,
       {"\tkey_mgmt=WPA-PSK "},
       {"\tscan_freq="}},
      {"a scan list word that is no frequency is left out",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_scanlist", "2412,abc\"x,5180"}},
       0,
       {"\tscan_freq=2412 5180"},
       {}},
      {"background scan, learning",
       {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"}, {"wlan0_bgscan_mode", "learn"},
        {"wlan0_bgscan_short_int", "20"}},
       0,
       {"\tbgscan=\"learn:20:-45:300:/tmp/wlan0_bgscan.db\""},
       {}},
      {"mesh point with a key",
       {{"wlan0_mode", "mesh"}, {"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "secretpass"},
        {"wlan0_ssid", "mymesh"}, {"wlan0_channel", "2437"}, {"wlan0_crypto", "aes"}},
       0,
       {"ctrl_interface=/var/run/wpa_supplicant", "network={", "\tssid=\"mymesh\"", "\tmode=5",
        "\tmesh_fwding=1", "\tfixed_freq=1", "\tfrequency=2437", "\thtmode=HT20",
        "\tkey_mgmt=WPA-PSK ", "\tnoscan=1", "\tpairwise=CCMP", "\tgroup=CCMP"},
       {"ap_scan=1", "ap_scan=2", "\tscan_ssid=1"}},
      {"mesh point at 80 MHz",
       {{"wlan1_mode", "mesh"}, {"wlan1_akm", "disabled"}, {"wlan1_ssid", "mymesh"},
        {"wlan1_channel", "5180"}, {"wlan1_channelbw", "80"}},
       0,
       {"\tmode=5", "\tfrequency=5180", "\tht40=1", "\thtmode=HT40+", "\tvht=1",
        "\tmax_oper_chwidth=1", "\tvht_center_freq1=5210", "\tkey_mgmt=NONE"},
       {}},
      {"ad-hoc member with WEP",
       {{"wlan0_mode", "infra"}, {"wlan0_akm", "wep"}, {"wlan0_ssid", "cell"},
        {"wlan0_channel", "2412"}, {"wlan0_authmode", "shared"}, {"wlan0_key1", "0123456789"},
        {"wlan0_key", "1"}, {"wlan0_cellid", "02:11:22:33:44:55"}, {"wlan0_net_mode", "bg-mixed"}},
       1,
       {"ap_scan=2", "\tdisable_vht=1", "\tdisable_ht=1", "\tmode=1", "\tfixed_freq=1",
        "\tfrequency=2412", "\thtmode=HT20", "\tbssid=02:11:22:33:44:55", "\tkey_mgmt=NONE",
        "auth_alg=SHARED", "wep_key0=0123456789", "wep_tx_keyidx=0"},
       {"\tdisable_ht40=1"}},
      {"open station", {{"wlan0_akm", "disabled"}, {"wlan0_ssid", "cafe"}}, 0,
       {"ap_scan=1", "\tssid=\"cafe\"", "\tscan_ssid=1", "\tkey_mgmt=NONE"}, {}},
      {"enterprise, TLS before PEAP",
       {{"wlan0_akm", "wpa2 peap tls"}, {"wlan0_ssid", "corp"}, {"wlan0_crypto", "aes"},
        {"wlan0_ccmp", "1"}, {"wlan0_tls8021xuser", "me"}, {"wlan0_tls8021xpasswd", "pw"},
        {"wlan0_tls8021xca", "CA"}, {"wlan0_tls8021xpem", "PEM"}, {"wlan0_tls8021xprv", "KEY"},
        {"wlan0_peap8021xuser", "me2"}, {"wlan0_peap8021xpasswd", "pw2"},
        {"wlan0_peap8021xphase2", "auth=MSCHAPV2"}, {"wlan0_peap8021xanon", "anon"},
        {"wlan0_peap8021xaddopt", "priority=5"}},
       0,
       {"ap_scan=1", "fast_reauth=1", "eapol_version=1", "network={", "\tssid=\"corp\"",
        "\tpairwise=CCMP", "\tgroup=CCMP TKIP", "\tkey_mgmt=WPA-EAP ", "\teap=TLS",
        "\tidentity=\"me\"", "\tca_cert=\"/tmp/wlan0/ca.pem\"",
        "\tclient_cert=\"/tmp/wlan0/user.pem\"", "\tprivate_key=\"/tmp/wlan0/user.prv\"",
        "\tprivate_key_passwd=\"pw\"", "\teapol_flags=3", "}", "network={", "\teap=PEAP",
        "\tidentity=\"me2\"", "\tpassword=\"pw2\"", "\tphase1=\"peapver=0\"",
        "\tphase2=\"auth=MSCHAPV2\"", "\tanonymous_identity=\"anon\"", "\tpriority=5", "}"},
       {}},
      {"LEAP", {{"wlan0_akm", "wpa leap"}, {"wlan0_leap8021xuser", "u"},
                {"wlan0_leap8021xpasswd", "p"}},
       0,
       {"\tkey_mgmt=WPA-EAP ", "\teap=LEAP", "\tauth_alg=LEAP", "\tproto=WPA RSN",
        "\tidentity=\"u\"", "\tpassword=\"p\""},
       {}},
      {"a network name with a line break is written in hex",
       {{"wlan0_akm", "disabled"}, {"wlan0_ssid", "a\"\nkey_mgmt=NONE"}},
       0,
       {"\tssid=61220a6b65795f6d676d743d4e4f4e45", "\tkey_mgmt=NONE"},
       {}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // The first five characters of the first key, such as "wlan1" from "wlan1_akm".
    std::string ifname = c.settings.begin()->first.substr(0, 5);
    std::string text = write(sb, c.settings, ifname.c_str(), c.adhoc);
    Lines all = qntest::lines(text);
    // Index of the next wanted line. It moves on only when that line is met, so one pass over the
    // file checks both presence and order.
    size_t i = 0;
    for (const auto& l : all)
      if (i < c.want.size() && l == c.want[i]) ++i;
    // On a failure, want[i] is the first line not found in its place. The size check keeps the
    // message from indexing past the end when all were found.
    EXPECT_EQ(i, c.want.size()) << c.name << ": missing " << (i < c.want.size() ? c.want[i] : "")
                                << "\n" << text;
    for (const auto& a : c.absent)
      for (const auto& l : all) EXPECT_NE(l.rfind(a, 0), 0u) << c.name << ": " << a;
    EXPECT_EQ(wifitest::supplicant_verdict(text), "") << c.name;
  }
}

// The private key comes out of the settings into a file of its own. It must arrive unchanged, be
// readable by its owner only, and lie in a directory that other users cannot enter.
TEST(SupplicantFile, CertificatesAreOwnerOnly) {
  qntest::Sandbox sb;
  wifitest::radio_board(sb);
  write(sb, {{"wlan0_akm", "wpa2 tls"}, {"wlan0_tls8021xprv", "-----BEGIN KEY-----\nx\n"}});
  EXPECT_EQ(sb.read("/tmp/wlan0/user.prv"), "-----BEGIN KEY-----\nx\n");
  EXPECT_EQ(sb.mode("/tmp/wlan0/user.prv"), 0600u);
  EXPECT_EQ(sb.mode("/tmp/wlan0"), 0700u);
}

// A key outside its forms writes no file (logged); an identity that would
// break its line is left out; a selection without a case writes nothing.
TEST(SupplicantFile, RefusedValues) {
  {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // The refusal has to remove an earlier file too, or the daemon could still be started with the
    // old key.
    sb.write("/tmp/wlan0_wpa_supplicant.conf", "old file with an old key");
    // "short" has 5 characters, below the minimum of 8.
    EXPECT_EQ(write(sb, {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "short"}}), "(none)");
    Lines logs = sb.trace_lines({"log"});
    // Needed before back(), which is undefined on an empty list.
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "log wpa_supplicant: wlan0_wpa_psk is not a passphrase of 8 to 63 "
                           "characters or a key of 64 hex digits, left out");
  }
  {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // Written as it stands, the user value would close its quotes and add a password line, and the
    // extra options would close the block and open another one.
    std::string text = write(sb, {{"wlan0_akm", "wpa2 peap"},
                                  {"wlan0_peap8021xuser", "me\"\n\tpassword=\"x"},
                                  {"wlan0_peap8021xaddopt", "a=1\n}\nnetwork={"}});
    EXPECT_EQ(text.find("password=\"x"), std::string::npos);
    // The extra options are dropped as a whole: even their harmless first line must not appear.
    EXPECT_EQ(text.find("a=1"), std::string::npos);
    // What is left without the refused values must still be a file that the supplicant accepts.
    EXPECT_EQ(wifitest::supplicant_verdict(text), "");
  }
  {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    EXPECT_EQ(write(sb, {{"wlan0_akm", "8021X"}}), "(none)");
  }
  // DEL is no character of a passphrase: no file (without its key line the
  // daemon would refuse the radio). Its printable neighbour '~' is one.
  {
    qntest::Sandbox sb;
    wifitest::radio_board(sb);
    // The value has 9 characters, so its length is fine and the DEL alone decides. The escape ends
    // at 7f because "w" is no hex digit.
    EXPECT_EQ(write(sb, {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "pass\x7fword"}}), "(none)");
    // A second sandbox, so that the accepted key is tried without anything left over from the
    // refused one.
    qntest::Sandbox ok;
    wifitest::radio_board(ok);
    std::string text = write(ok, {{"wlan0_akm", "psk2"}, {"wlan0_wpa_psk", "pass~word"}});
    EXPECT_NE(text.find("\tpsk=\"pass~word\"\n"), std::string::npos);
    EXPECT_EQ(wifitest::supplicant_verdict(text), "");
  }
  // An identity or password past the supplicant's network line (about
  // 2000 bytes) made it drop the whole file: each holds 255 bytes at most,
  // and a longer one is left out, its key named and its value never shown.
  for (const char* k : {"wlan0_peap8021xuser", "wlan0_peap8021xpasswd", "wlan0_peap8021xanon",
                        "wlan0_tls8021xpasswd"}) {
    // The last length that is kept, the first that is left out, and one beyond the supplicant's
    // own line limit.
    for (size_t n : {size_t{255}, size_t{256}, size_t{2100}}) {
      qntest::Sandbox sb;
      wifitest::radio_board(sb);
      const std::string v(n, 'i');
      // Both methods are selected, so each of the four keys belongs to a block that gets written.
      std::string text = write(sb, {{"wlan0_akm", "wpa2 peap tls"}, {k, v}});
      const std::string what = std::string(k) + " of " + std::to_string(n);
      // True on both sides for 255 only; for the longer values the full text must be missing from
      // the file.
      EXPECT_EQ(text.find(v) != std::string::npos, n == 255) << what;
      EXPECT_EQ(wifitest::supplicant_verdict(text), "") << what;
      // Looks for the first 64 characters instead of the full value, so that a shortened copy in a
      // log line is caught as well. It holds for the accepted length too.
      EXPECT_EQ(sb.trace().find(v.substr(0, 64)), std::string::npos) << what;
    }
  }
}

}  // namespace
