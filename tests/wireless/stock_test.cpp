// The radio files on a board whose daemons are the stock builds
// (`daemons=stock`): for a table of settings, every access-point and
// station file is read unchanged by Debian's hostapd and wpa_supplicant,
// each in a private network namespace with the sandbox's /tmp and /var/run
// at their router paths, up to the driver step (there is no radio). The
// same table on a firmware board writes what a board without the fact
// writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/wireless/wifitest.h"

namespace {

using Settings = std::map<std::string, std::string>;

// One configuration to try. The name appears in failure messages, s is laid over the defaults in
// configure(), and legacy swaps the usual test board for one whose radio 0 is legacy.
struct Row {
  std::string name;
  Settings s;
  bool legacy = false;
};

// Exactly 64 hex digits, the form in which hostapd and wpa_supplicant take a raw 256-bit key. A
// passphrase has 8 to 63 characters, so this value exercises the other way of writing a key.
const std::string k64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The server settings are the same for every akm, so rows built from this differ only in the key
// management they ask for.
Settings radius(const std::string& akm) {
  return {{"wlan0_akm", akm},
          {"wlan0_radius_ipaddr", "192.168.1.10"},
          {"wlan0_radius_port", "1812"},
          {"wlan0_radius_key", "radsecret"}};
}

// Entries of b win over those of a. Because a is taken by value, shared bases such as psk2 and ac
// stay unchanged however many rows are derived from them.
Settings with(Settings a, const Settings& b) {
  for (const auto& [k, v] : b) a[k] = v;
  return a;
}

// Builds the table from a few base settings, in three steps: a fixed list of 36 rows, 19 more from
// the loops over widths and modes, and a second list of 38, which gives 93. To add a row, derive
// it from the nearest base and leave out what configure() already supplies.
std::vector<Row> rows() {
  const Settings psk2 = {{"wlan0_akm", "psk2"}, {"wlan0_crypto", "aes"}};
  // Moves the test to the second radio. configure() disables wlan1 by default, so a 5 GHz row has
  // to set wlan1_net_mode itself, and wlan0 is disabled so that only the second radio is in use.
  const Settings ac = {{"wlan0_net_mode", "disabled"},  {"wlan1_mode", "ap"},
                       {"wlan1_akm", "psk2"},           {"wlan1_crypto", "aes"},
                       {"wlan1_wpa_psk", "secretpass"}, {"wlan1_ssid", "five"},
                       {"wlan1_net_mode", "ac-only"},   {"wlan1_channel", "5180"}};
  // The ssid here replaces the default "home" from configure(); the default passphrase still
  // applies, which is why the "legacy sta psk2" row names none.
  const Settings sta = {{"wlan0_mode", "sta"}, {"wlan0_ssid", "upstream"}};
  // Rows that need other methods override only wlan0_akm and keep the user, password and phase 2
  // values, as "sta peap without wpa" does.
  const Settings peap = {{"wlan0_mode", "sta"},
                         {"wlan0_akm", "wpa2 peap"},
                         {"wlan0_peap8021xuser", "me"},
                         {"wlan0_peap8021xpasswd", "pw"},
                         {"wlan0_peap8021xphase2", "auth=MSCHAPV2"}};
  // Many rows give no ssid or passphrase because configure() fills in "home" and "secretpass".
  // That covers wlan0 only: a virtual interface such as wlan0.1 gets no defaults, so its rows
  // spell out its ssid, akm and key.
  std::vector<Row> r = {
      {"open", {{"wlan0_akm", "disabled"}}},
      {"wep hex", {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_key", "1"}}},
      {"wep ascii", {{"wlan0_akm", "wep"}, {"wlan0_key1", "abcde"}, {"wlan0_key", "1"}}},
      {"wep shared",
       {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_authmode", "shared"}}},
      {"wep auto",
       {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}, {"wlan0_authmode", "auto"}}},
      {"psk", {{"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip"}}},
      {"psk2", psk2},
      {"psk psk2", {{"wlan0_akm", "psk psk2"}, {"wlan0_crypto", "tkip+aes"}}},
      {"psk2 64-hex key", with(psk2, {{"wlan0_wpa_psk", k64}})},
      {"psk3", {{"wlan0_akm", "psk3"}, {"wlan0_crypto", "aes"}}},
      {"psk2 psk3", {{"wlan0_akm", "psk2 psk3"}, {"wlan0_crypto", "aes"}}},
      {"psk2-sha256", {{"wlan0_akm", "psk2-sha256"}, {"wlan0_crypto", "aes"}}},
      {"owe", {{"wlan0_akm", "owe"}, {"wlan0_crypto", "aes"}}},
      {"wpa", radius("wpa")},
      {"wpa2", radius("wpa2")},
      {"wpa3", radius("wpa3")},
      {"wpa2-sha256", radius("wpa2-sha256")},
      {"wpa3-128", radius("wpa3-128")},
      {"wpa3-192", radius("wpa3-192")},
      {"wpa2, second server, accounting",
       with(radius("wpa2"), {{"wlan0_radius2_ipaddr", "192.168.1.11"},
                             {"wlan0_radius2_port", "1812"},
                             {"wlan0_radius2_key", "radsecret2"},
                             {"wlan0_acct", "1"},
                             {"wlan0_acct_ipaddr", "192.168.1.10"},
                             {"wlan0_acct_port", "1813"},
                             {"wlan0_acct_key", "acctsecret"}})},
      {"radius mac check", radius("radius")},
      {"802.1x without a network", with(radius("8021X"), {{"wlan0_vifs", "wlan0.1"},
                                                          {"wlan0.1_ssid", "vap"},
                                                          {"wlan0.1_akm", "psk2"},
                                                          {"wlan0.1_wpa_psk", "secretpass"}})},
      {"ccmp-256", with(psk2, {{"wlan0_crypto", "ccmp-256"}})},
      {"gcmp", with(psk2, {{"wlan0_crypto", "gcmp"}})},
      {"tkip on a bss", with(psk2, {{"wlan0_vifs", "wlan0.1"},
                                    {"wlan0.1_ssid", "vap"},
                                    {"wlan0.1_akm", "psk2"},
                                    {"wlan0.1_crypto", "tkip"},
                                    {"wlan0.1_wpa_psk", "secretpass"}})},
      {"mac deny", with(psk2, {{"wlan0_macmode", "deny"}, {"wlan0_maclist", "00:11:22:33:44:55"}})},
      {"mac allow",
       with(psk2, {{"wlan0_macmode", "allow"}, {"wlan0_maclist", "00:11:22:33:44:55"}})},
      {"hidden", with(psk2, {{"wlan0_closed", "1"}})},
      {"isolation", with(psk2, {{"wlan0_ap_isolate", "1"}})},
      {"rts", with(psk2, {{"wlan0_rts", "1"}, {"wlan0_rtsvalue", "900"}})},
      {"debug 2", with(psk2, {{"wlan0_wpa_debug", "2"}})},
      {"debug 3", with(psk2, {{"wlan0_wpa_debug", "3"}})},
      {"own lines", with(psk2, {{"wlan0_config", "max_listen_interval=100"}})},
      {"three interfaces", with(psk2, {{"wlan0_vifs", "wlan0.1 wlan0.2"},
                                       {"wlan0.1_ssid", "one"},
                                       {"wlan0.1_akm", "psk2"},
                                       {"wlan0.1_wpa_psk", "secretpass"},
                                       {"wlan0.2_ssid", "two"},
                                       {"wlan0.2_akm", "disabled"}})},
      {"wdsap", with(psk2, {{"wlan0_mode", "wdsap"}})},
      {"wds peers and br1", with(psk2, {{"wlan0_mode", "wdsap"},
                                        {"wlan0_wds1_enable", "1"},
                                        {"wlan0_wds1_hwaddr", "00:11:22:33:44:55"},
                                        {"wlan0_wds1_if", "wlan0.wds1"},
                                        {"wlan0_wds2_enable", "2"},
                                        {"wlan0_wds2_hwaddr", "00:11:22:33:44:66"},
                                        {"wlan0_wds3_enable", "3"},
                                        {"wlan0_wds3_hwaddr", "00:11:22:33:44:77"},
                                        {"wlan0_br1_enable", "1"},
                                        {"wlan0_br1_ipaddr", "10.2.0.1"}})},
  };
  // Varies only the width; the mode stays ac-only and the channel 5180, both from the ac base.
  for (const char* bw : {"5", "10", "20", "40", "2040", "80", "160", "80+80"})
    r.push_back({std::string("5 GHz ac-only ") + bw, with(ac, {{"wlan1_channelbw", bw}})});
  // Overrides the ac-only mode of the base and holds the width at 40, so these rows differ only in
  // the network mode.
  for (const char* m : {"mixed", "acn-mixed", "na-only", "n5-only", "a-only"})
    r.push_back({std::string("5 GHz 40 MHz ") + m,
                 with(ac, {{"wlan1_net_mode", m}, {"wlan1_channelbw", "40"}})});
  // These run on wlan0 with the default channel 2437 from configure(), so no row has to set one.
  for (const char* m : {"b-only", "g-only", "bg-mixed", "ng-only", "n2-only", "n-only"})
    r.push_back({std::string("2.4 GHz ") + m, with(psk2, {{"wlan0_net_mode", m}})});
  // The last five rows pass true as the third member and so run on the legacy board. The others
  // leave it out and get false.
  const std::vector<Row> more = {
      {"automatic channel", with(psk2, {{"wlan0_channel", "0"}})},
      {"5 GHz automatic channel", with(ac, {{"wlan1_channel", "0"}, {"wlan1_channelbw", "80"}})},
      {"turbo qam", with(psk2, {{"wlan0_turbo_qam", "1"}, {"wlan0_net_mode", "ng-only"}})},
      {"beacon limit", with(ac, {{"wlan1_bcn", "50"},
                                 {"wlan1_vifs", "wlan1.1"},
                                 {"wlan1.1_ssid", "guest"},
                                 {"wlan1.1_akm", "disabled"}})},
      {"japan", with(psk2, {{"wlan0_regdomain", "JAPAN"}})},
      {"unknown country", with(psk2, {{"wlan0_regdomain", "ATLANTIS"}})},
      {"smps", with(psk2, {{"wlan0_smps", "1"}})},
      {"sta psk2 bssid scan list bgscan", with(sta, {{"wlan0_akm", "psk2"},
                                                     {"wlan0_bssid", "00:11:22:33:44:55"},
                                                     {"wlan0_scanlist", "2412;2437-2462"},
                                                     {"wlan0_bgscan_mode", "learn"},
                                                     {"wlan0_bgscan_short_int", "20"}})},
      {"sta psk psk2 64-hex", with(sta, {{"wlan0_akm", "psk psk2"}, {"wlan0_wpa_psk", k64}})},
      {"sta open", with(sta, {{"wlan0_akm", "disabled"}})},
      {"sta wep", with(sta, {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}})},
      {"sta peap", peap},
      {"sta tls peap", with(peap, {{"wlan0_akm", "wpa2 peap tls"},
                                   {"wlan0_tls8021xuser", "me"},
                                   {"wlan0_tls8021xpasswd", "pw"},
                                   {"wlan0_tls8021xca", "CA"},
                                   {"wlan0_tls8021xpem", "PEM"},
                                   {"wlan0_tls8021xprv", "KEY"}})},
      {"sta ttls leap 802.1x", with(sta, {{"wlan0_akm", "wpa ttls leap 802.1x"},
                                          {"wlan0_ttls8021xuser", "u"},
                                          {"wlan0_ttls8021xpasswd", "p"},
                                          {"wlan0_leap8021xuser", "u"},
                                          {"wlan0_leap8021xpasswd", "p"}})},
      {"sta peap without wpa", with(peap, {{"wlan0_akm", "peap"}})},
      {"repeater 2.4 GHz", with(psk2, {{"wlan0_mode", "apsta"},
                                       {"wlan0_ssid", "upstream"},
                                       {"wlan0_vifs", "wlan0.1"},
                                       {"wlan0.1_ssid", "vap"},
                                       {"wlan0.1_akm", "psk2"},
                                       {"wlan0.1_wpa_psk", "secretpass"}})},
      {"repeater 5 GHz", with(ac, {{"wlan1_mode", "apsta"},
                                   {"wlan1_vifs", "wlan1.1"},
                                   {"wlan1.1_ssid", "guest"},
                                   {"wlan1.1_akm", "disabled"}})},
      {"wet", with(psk2, {{"wlan0_mode", "wet"}})},
      {"wdssta", with(psk2, {{"wlan0_mode", "wdssta"}})},
      {"wdssta_mtik unbridged",
       with(psk2, {{"wlan0_mode", "wdssta_mtik"}, {"wlan0_bridged", "0"}})},
      {"mesh psk2", with(psk2, {{"wlan0_mode", "mesh"}, {"wlan0_ssid", "mymesh"}})},
      {"mesh open", {{"wlan0_mode", "mesh"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", "mymesh"}}},
      {"mesh with a vif", with(psk2, {{"wlan0_mode", "ap"},
                                      {"wlan0_vifs", "wlan0.1"},
                                      {"wlan0.1_mode", "mesh"},
                                      {"wlan0.1_ssid", "m"},
                                      {"wlan0.1_akm", "psk2"},
                                      {"wlan0.1_wpa_psk", "secretpass"}})},
      {"5 GHz mesh 80 MHz", with(ac, {{"wlan1_mode", "mesh"}, {"wlan1_channelbw", "80"}})},
      {"ad-hoc open", {{"wlan0_mode", "infra"}, {"wlan0_akm", "disabled"}, {"wlan0_ssid", "cell"}}},
      {"ad-hoc psk2 160 MHz", with(ac, {{"wlan1_mode", "infra"}, {"wlan1_channelbw", "160"}})},
      {"ad-hoc with a vif", with(psk2, {{"wlan0_mode", "infra"},
                                        {"wlan0_ssid", "cell"},
                                        {"wlan0_vifs", "wlan0.1"},
                                        {"wlan0.1_ssid", "vap"},
                                        {"wlan0.1_akm", "psk2"},
                                        {"wlan0.1_wpa_psk", "secretpass"}})},
      {"tdma", with(psk2, {{"wlan0_mode", "tdma"}})},
      {"unknown mode", with(psk2, {{"wlan0_mode", "odd"}})},
      {"radios disabled", {{"wlan0_net_mode", "disabled"}}},
      {"unbridged ap and vif", with(psk2, {{"wlan0_bridged", "0"},
                                           {"wlan0_vifs", "wlan0.1"},
                                           {"wlan0.1_ssid", "vap"},
                                           {"wlan0.1_bridged", "0"},
                                           {"wlan0.1_akm", "disabled"}})},
      {"physical settings", with(psk2, {{"wlan0_txantenna", "7"},
                                        {"wlan0_rxantenna", "1"},
                                        {"wlan0_txpwrdbm", "20"},
                                        {"wlan0_distance", "2000"},
                                        {"wlan0_dtim", "3"},
                                        {"wlan0_maxassoc", "32"}})},
      {"mac clone", with(psk2, {{"mac_clone_enable", "1"}, {"def_whwaddr", "02:11:22:33:44:55"}})},
      {"legacy ap psk2 wep vif",
       with(psk2, {{"wlan0_vifs", "wlan0.1"},
                   {"wlan0.1_ssid", "vap"},
                   {"wlan0.1_akm", "wep"},
                   {"wlan0.1_key1", "0123456789"}}),
       true},
      {"legacy sta psk2", with(sta, {{"wlan0_akm", "psk2"}}), true},
      {"legacy sta peap", peap, true},
      {"legacy sta wep", with(sta, {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}}), true},
      {"legacy radius", radius("radius"), true},
  };
  // Appending keeps the earlier indexes unchanged. The test refers to rows by their index in this
  // finished table.
  r.insert(r.end(), more.begin(), more.end());
  return r;
}

// Only files of these interfaces are collected. A row that introduces another name, say wlan1.2,
// must add it here, or its file is neither compared nor given to a daemon and the test still
// passes.
constexpr const char* kIfaces[] = {"wlan0", "wlan0.1", "wlan0.2", "wlan1", "wlan1.1"};

// The radio files of a configuration of `row` on a board with that
// dialect line ("" none): path, text.
std::map<std::string, std::string> configure(const qntest::Sandbox& sb, const Row& row,
                                             const std::string& dialect) {
  // Must run before the write to /etc/board below, so that the board text chosen for this row is
  // the one that stays.
  wifitest::radio_board(sb);
  std::string board = row.legacy ? "radio=0 legacy\n" : wifitest::kBoard;
  // The dialect is appended as a line of its own, so the board text before it has to end in a
  // newline. An empty dialect leaves the board without a daemons line, which is the case the
  // firmware output is compared with.
  sb.write("/etc/board", board + dialect);
  // Defaults that make a short row complete: an access point on channel 2437 with the second radio
  // off. The row is laid over them, so it can replace each one.
  Settings all = {{"wlan0_ssid", "home"},
                  {"wlan0_wpa_psk", "secretpass"},
                  {"wlan0_channel", "2437"},
                  {"wlan1_net_mode", "disabled"},
                  {"wlan0_mode", "ap"}};
  wifitest::set_all(sb, with(all, row.s));
  sb.service({"configurewifi", "start"});
  std::map<std::string, std::string> files;
  for (const char* i : kIfaces)
    for (const char* kind : {"_hostap.conf", "_wpa_supplicant.conf"}) {
      std::string p = std::string("/tmp/") + i + kind;
      // An interface without a file is skipped, so a row that writes nothing gives an empty map.
      // The keys are router paths like /tmp/wlan0_hostap.conf and not sandbox paths, which lets
      // maps from two sandboxes compare equal.
      if (sb.exists(p)) files[p] = sb.read(p);
    }
  return files;
}

// An empty result means the readers can run; otherwise the text becomes the skip message. The last
// command actually creates a network and a mount namespace, because having the unshare tool does
// not mean the system permits it.
std::string skip_reason() {
  if (::geteuid() != 0) return "the readers run in private namespaces, which needs root";
  if (qntest::host("command -v hostapd && command -v wpa_supplicant && unshare -n -m true") != 0)
    return "hostapd, wpa_supplicant or private namespaces are not available";
  return {};
}

// A reader took the file when it went on to the driver: without a radio
// (no mac80211_hwsim here) both stop there. A configuration error stops
// them before, with "Line <n>" and a parse failure.
bool accepted(const std::string& log) {
  // The three error texts must be absent and the driver failure present. The last condition
  // matters most: an empty log, or one from a reader that never started, contains no error text
  // either and would otherwise count as accepted.
  return log.find("Line ") == std::string::npos &&
         log.find("errors found in configuration file") == std::string::npos &&
         log.find("Failed to read or parse configuration") == std::string::npos &&
         log.find("Failed to initialize driver") != std::string::npos;
}

// Works in two stages. The loop configures each row on three boards, compares the results and adds
// one reader command per stock file to a single script. After the loop the script runs once and
// each log is judged. The comparisons need neither root nor the daemons, so they are done before
// the test can be skipped.
TEST(StockDaemons, DebianReadersTakeEveryRadioFile) {
  std::string why = skip_reason();
  const auto table = rows();
  // Keeps every stock sandbox alive until the end, since the readers open their files and write
  // their logs only after the loop. The firmware and plain sandboxes are finished with inside
  // their own iteration.
  std::vector<std::unique_ptr<qntest::Sandbox>> boxes;
  // Ties a log back to its source: row is an index into table, path is the file as the router
  // names it, and log is the path on the host.
  struct File {
    size_t row;
    std::string path;
    std::string log;
  };
  std::vector<File> files;
  std::string script;
  int hostapd = 0;
  int supplicant = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    qntest::Sandbox firmware;
    qntest::Sandbox today;
    boxes.push_back(std::make_unique<qntest::Sandbox>());
    const auto& sb = *boxes.back();
    auto fw = configure(firmware, table[i], "daemons=firmware\n");
    // Map equality covers both the set of paths and every byte of text, so a firmware board may
    // not differ in any way from a board without the daemons line.
    EXPECT_EQ(fw, configure(today, table[i], "")) << table[i].name;
    auto stock = configure(sb, table[i], "daemons=stock\n");
    // Only the number of files is compared here, because the stock text may differ from the
    // firmware text.
    EXPECT_EQ(stock.size(), fw.size()) << table[i].name;
    // The bind mount below fails if its source directory is missing, and the configuration may not
    // have created /var/run in the sandbox.
    sys::mkdir_p(sb.path("/var/run"));
    sys::mkdir_p(sb.path("/check"));
    for (const auto& [path, text] : stock) {
      // The suffix decides which daemon reads the file. configure() collects just two kinds, so
      // everything else is a supplicant file.
      bool ap = path.ends_with("_hostap.conf");
      (ap ? hostapd : supplicant)++;
      // The number is the count of files so far, so it is unique across all rows: if the first row
      // yields one file, that gets 0.log and the next gets 1.log.
      std::string log = sb.path("/check/" + std::to_string(files.size()) + ".log");
      // Both readers get the router path, which points to the sandbox's file only once /tmp has
      // been mounted over inside the namespace.
      std::string reader = ap ? "hostapd " + path : "wpa_supplicant -iqnwx0 -Dnl80211 -c " + path;
      // /var/run first: the sandbox itself lies under /tmp.
      script += "unshare -n -m sh -c 'mount --bind " + sb.root() +
                "/var/run /var/run && mount --bind " + sb.root() + "/tmp /tmp && exec timeout 5 " +
                reader + "' >" + log + " 2>&1 &\n";
      files.push_back({i, path, log});
    }
  }
  // Guards against rows being lost from the table, which would shrink the coverage without failing
  // anything. It stands before the skip so that it is checked without root too.
  EXPECT_GE(table.size(), 84u);
  // Ends the test at this point, after the comparisons have been made and with the script still
  // not run.
  if (!why.empty()) GTEST_SKIP() << why;
  // Without it the shell would return while the background readers were still running, and the
  // logs would be read half written.
  script += "wait\n";
  // The script contains single quotes of its own, so it has to be quoted as a whole to pass
  // through as one argument. The exit status is ignored because the verdict comes from the logs.
  qntest::host("sh -c " + sys::shell_quote(script));
  // Index 0 counts hostapd files and index 1 wpa_supplicant files.
  int taken[2] = {0, 0};
  for (const auto& f : files) {
    // A log that cannot be read becomes an empty string, which accepted() rejects, so a reader
    // that left no log counts as a failure.
    std::string log = sys::read_file(f.log).value_or("");
    bool ok = accepted(log);
    if (ok) taken[f.path.ends_with("_hostap.conf") ? 0 : 1]++;
    // An EXPECT lets the loop go on, so one run reports every rejected file together with its row,
    // path and full log.
    EXPECT_TRUE(ok) << table[f.row].name << " " << f.path << ":\n" << log;
  }
  // Shows how many files each daemon really read, which a bare pass would not reveal.
  std::printf("hostapd took %d of %d files, wpa_supplicant %d of %d\n", taken[0], hostapd, taken[1],
              supplicant);
}

}  // namespace
