/*
 * Asks the iw tool about wireless stations and picks the answers out of its text output. Both
 * public functions run a command through query, which captures the output and accepts it only on
 * exit status 0, then scan the trimmed lines for a known label.
 */
#include "platform/stations.h"

#include <charconv>

#include "platform/shutils.h"
#include "platform/system.h"

namespace {

// The integer at the start of `s` ("-45 [-47, -48] dBm" gives -45).
int leading_int(std::string_view s) {
  // from_chars skips no blanks itself, hence the trim. Without digits v stays 0, which callers
  // report as unknown.
  s = trim(s);
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

bool query(const std::vector<std::string>& argv, std::string& out) {
  sys::RunOptions opt;
  opt.output = &out;
  return sys::run(argv, opt) == 0;
}

}  // namespace

int getassoclist(std::string_view ifname, std::vector<std::string>& macs) {
  macs.clear();
  std::string out;
  if (ifname.empty() || !query({"iw", "dev", std::string(ifname), "station", "dump"}, out))
    return -1;
  for (auto line : split_lines(out)) {
    line = trim(line);
    if (line.rfind("Station ", 0) != 0) continue;
    // Skips the 8 characters of "Station " and takes the 17 of an address; a shorter remainder is
    // ignored.
    auto mac = line.substr(8, 17);
    if (mac.size() == 17) macs.emplace_back(mac);
  }
  return static_cast<int>(macs.size());
}

int getWifiInfo(std::string_view ifname, std::string_view mac, int field) {
  std::string out;
  if (field == 1) {
    if (!query({"iw", "dev", std::string(ifname), "station", "get", std::string(mac)}, out))
      return 0;
    for (auto line : split_lines(out)) {
      line = trim(line);
      if (line.rfind("signal:", 0) == 0) return leading_int(line.substr(7));
    }
    return 0;
  }
  if (field == 2) {
    if (!query({"iw", "dev", std::string(ifname), "survey", "dump"}, out)) return 0;
    bool in_use = false;
    for (auto line : split_lines(out)) {
      line = trim(line);
      // Each frequency line opens a new channel's block and resets the flag, so a noise line
      // counts only within the channel in use.
      if (line.rfind("frequency:", 0) == 0) in_use = line.find("[in use]") != std::string_view::npos;
      if (in_use && line.rfind("noise:", 0) == 0) return leading_int(line.substr(6));
    }
    return 0;
  }
  return 0;
}
