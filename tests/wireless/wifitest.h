// The fixture board with radios and the checks of generated files against
// the real daemons.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace wifitest {

using Lines = std::vector<std::string>;

// Board facts of the fixture: radio 0 a 2.4 GHz ath9k, radio 1 a dual-band
// 802.11ac radio, radio 2 (with `legacy`) a radio without mac80211.
extern const char* const kBoard;
extern const char* const kBoardLegacy;

// Writes the board facts and the kernel's radio directories; LAN settings.
void radio_board(const qntest::Sandbox& sb, bool legacy = false);
// Settings in one call each.
void set_all(const qntest::Sandbox& sb, const std::map<std::string, std::string>& kv);

// The trace lines of the kinds a radio configuration has.
Lines effects(const qntest::Sandbox& sb);

// "" when Debian's daemon reads the file (in the stock daemons' dialect,
// platform/board.h) without a configuration error,
// otherwise what it said. Without a radio (no mac80211_hwsim here) a
// daemon that accepted its file stops when it reaches the driver, with
// "Failed to initialize driver 'nl80211'" (both daemons); a configuration
// error stops it before,
// with "Line <n>: ..." and "errors found in configuration file" or
// "Failed to read or parse configuration". Those messages tell the two
// apart.
// `root`: the sandbox whose side files (MAC lists) the file names.
std::string hostapd_verdict(const std::string& text, const std::string& root = "");
std::string supplicant_verdict(const std::string& text);

}  // namespace wifitest
