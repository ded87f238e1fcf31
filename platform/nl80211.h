// Dump requests of the kernel's wireless configuration interface (nl80211
// over generic netlink), for the site survey.
//
// Live, the request goes to the kernel through libnl-genl. In the sandbox
// it is answered from text fixtures, /fixture/nl80211/<ifname>.scan and
// <ifname>.survey under the root (format in docs/wireless.md), encoded
// into the very attribute layout the kernel sends, so the same parsing
// code reads both; each request leaves the trace line
// "nl80211 <command> <ifname>".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Commands and attributes of nl80211 that the survey uses.
inline constexpr int NL80211_CMD_GET_SCAN = 32;
inline constexpr int NL80211_CMD_GET_SURVEY = 50;
inline constexpr int NL80211_ATTR_IFINDEX = 3;
inline constexpr int NL80211_ATTR_BSS = 47;
inline constexpr int NL80211_ATTR_SURVEY_INFO = 84;
inline constexpr int NL80211_BSS_BSSID = 1;
inline constexpr int NL80211_BSS_FREQUENCY = 2;
inline constexpr int NL80211_BSS_TSF = 3;
inline constexpr int NL80211_BSS_BEACON_INTERVAL = 4;
inline constexpr int NL80211_BSS_CAPABILITY = 5;
inline constexpr int NL80211_BSS_INFORMATION_ELEMENTS = 6;
inline constexpr int NL80211_BSS_SIGNAL_MBM = 7;
inline constexpr int NL80211_BSS_SIGNAL_UNSPEC = 8;
inline constexpr int NL80211_BSS_STATUS = 9;
inline constexpr int NL80211_BSS_SEEN_MS_AGO = 10;
inline constexpr int NL80211_BSS_BEACON_IES = 11;
inline constexpr int NL80211_BSS_MAX = 20;
inline constexpr int NL80211_SURVEY_INFO_FREQUENCY = 1;
inline constexpr int NL80211_SURVEY_INFO_NOISE = 2;
inline constexpr int NL80211_SURVEY_INFO_TIME = 4;
inline constexpr int NL80211_SURVEY_INFO_TIME_BUSY = 5;
inline constexpr int NL80211_SURVEY_INFO_MAX = 20;
inline constexpr int NL80211_ATTR_MAX_USED = 300;

// One dump request with the interface's index: the attribute area of each
// reply (what follows the generic netlink header), in order. nullopt when
// the request could not be made (no nl80211, no such interface).
std::optional<std::vector<std::string>> nl80211_dump(int command, std::string_view ifname);

// The text form of the sandbox fixtures, encoded as the kernel would send
// it (for tests and the sandbox).
std::vector<std::string> nl80211_encode_scan(std::string_view text);
std::vector<std::string> nl80211_encode_survey(std::string_view text);
