/*
 * Lays out a fixture router with two or three radios in a test sandbox, and puts generated
 * wireless configuration text through the real hostapd and wpa_supplicant. radio_board lays the
 * base, set_all adds settings to the same store, and effects filters the trace the sandbox
 * recorded. Both verdict functions take one path: translate the text to the stock dialect, run the
 * daemon on a scratch file, and judge what it printed.
 */
#include "tests/wireless/wifitest.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/board.h"
#include "platform/nvram.h"

namespace wifitest {

const char* const kBoard =
    "name=Virtual radio router\n"
    "radio=0 ath9k phy=0 bands=2g chains=3/3 mac=02:00:5e:20:00:01 "
    "caps=ldpc,stbc,atf,uapsd,smps-static\n"
    "radio=1 ath10k phy=1 bands=2g,5g chains=3/3 mac=02:00:5e:20:00:02 "
    "caps=ac,ldpc,stbc,vht160,beamforming,beacon-limit,qam256\n";
const char* const kBoardLegacy = "radio=2 legacy phy=2 mac=02:00:5e:20:00:03\n";

// The legacy radio gets a board line but no ieee80211 entry: index files exist for phy0 and phy1
// alone.
void radio_board(const qntest::Sandbox& sb, bool legacy) {
  sb.write("/etc/board", std::string(kBoard) + (legacy ? kBoardLegacy : ""));
  sb.write("/sys/class/ieee80211/phy0/index", "0\n");
  sb.write("/sys/class/ieee80211/phy1/index", "1\n");
  set_all(sb, {{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "dhcp"}});
}

void set_all(const qntest::Sandbox& sb, const std::map<std::string, std::string>& kv) {
  // In this process: the store is the sandbox's, and a hundred settings
  // cost one process instead of a hundred.
  qntest::InProcess in(sb);
  for (const auto& [k, v] : kv) nvram_set(k, v);
}

Lines effects(const qntest::Sandbox& sb) {
  return sb.trace_lines({"exec", "shell", "write", "bridge", "kill", "ifflags", "ifaddr",
                         "ifhwaddr"});
}

namespace {


std::string run_daemon(const std::string& cmd, const std::string& text) {
  char path[] = "/tmp/qnwifi.XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "cannot make a scratch file";
  FILE* f = ::fdopen(fd, "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // The timeout ends a daemon that would keep running, and 2>&1 brings its error messages into the
  // text the verdicts search.
  std::string line = "timeout 10 " + cmd + " " + path + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  ::unlink(path);
  return out;
}

}  // namespace

std::string hostapd_verdict(const std::string& text, const std::string& root) {
  // The router's own build of the authenticator reads items that Debian's
  // does not: the file as a stock board gets it.
  std::string t = daemon_dialect_text(text, {kFirmwareHostapd}, "wifitest");
  // Searching from the newline finds the key only at the start of a line; p + 1 + its length is
  // the place just after "=". With root /sb, deny_mac_file=/tmp/a becomes deny_mac_file=/sb/tmp/a.
  for (const char* k : {"deny_mac_file=", "accept_mac_file="})
    if (auto p = t.find(std::string("\n") + k); p != std::string::npos && !root.empty())
      t.insert(p + 1 + std::string(k).size(), root);
  std::string out = run_daemon("hostapd", t);
  // The driver message must be present, so a daemon that could not be run counts as a failure too.
  // Empty output becomes "no output", because "" means accepted.
  if (out.find("errors found in configuration file") != std::string::npos ||
      out.find("Line ") != std::string::npos ||
      out.find("Failed to initialize driver") == std::string::npos)
    return out.empty() ? "no output" : out;
  return "";
}

std::string supplicant_verdict(const std::string& text) {
  std::vector<std::span<const FirmwareItem>> tables{kFirmwareSupplicant};
  if (text.find("\tmode=5\n") != std::string::npos) tables.emplace_back(kFirmwareMeshPoint);
  std::string t = daemon_dialect_text(text, tables, "wifitest");
  std::string out = run_daemon("wpa_supplicant -iwlanx0 -Dnl80211 -c", t);
  if (out.find("Failed to read or parse configuration") != std::string::npos ||
      out.find("Line ") != std::string::npos ||
      out.find("Failed to initialize driver") == std::string::npos)
    return out.empty() ? "no output" : out;
  return "";
}

}  // namespace wifitest
