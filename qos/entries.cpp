// The QoS list settings: entries separated by '|', fields by blanks.
#include <algorithm>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "qos/qos.h"

namespace {
constexpr size_t kMaxWord = 31;
}

std::vector<std::vector<std::string>> qos_entries(std::string_view key, size_t need) {
  std::vector<std::vector<std::string>> out;
  const std::string list = nvram_safe_get(key);
  size_t pos = 0;
  // "<=" lets an empty list or a trailing '|' give one last empty entry, which ends the loop below
  // when need is at least 1.
  while (pos <= list.size()) {
    size_t bar = list.find('|', pos);
    std::string_view entry = std::string_view(list).substr(
        pos, bar == std::string::npos ? std::string::npos : bar - pos);
    auto words = foreach_words(entry);
    // A short entry drops everything after it: with need 2, "a 1||b 2" yields only "a 1". A blank
    // entry ends the list without a log line.
    if (words.size() < need) {
      if (!words.empty()) val::refuse_entry("qos", key, entry, "incomplete, the list ends here");
      break;
    }
    bool ok = true;
    // An overlong word costs only its own entry; the scan goes on with the next.
    for (const auto& w : words) ok = ok && w.size() <= kMaxWord;
    if (ok)
      out.push_back(std::move(words));
    else
      val::refuse_entry("qos", key, entry, "a field is longer than 31 characters");
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

bool list_contains(std::string_view list, std::string_view name) {
  const auto words = foreach_words(list);
  return std::find(words.begin(), words.end(), name) != words.end();
}

void list_add_unique(std::string& list, std::string_view name) {
  // Whole words are compared, so "wl" is still added when the list holds "wlan0".
  if (list_contains(list, name)) return;
  if (!list.empty()) list += ' ';
  list += name;
}

std::string& qos_down_ifs() {
  // Callers share this one string; start_qos empties it after bring_up_qos_down_ifs has read it.
  static std::string list;
  return list;
}

bool qos_mac80211_if(std::string_view ifname) {
  return radio_index(ifname) >= 0 && is_mac80211(ifname) != 0;
}
