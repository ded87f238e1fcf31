// The QoS list settings: entries separated by '|', fields by blanks.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "qos/qos.h"
#include "qos/shaper.h"

namespace {

constexpr size_t kMaxWord = 31;
// Clients are numbered 210, 220, 230 and so on. The gap leaves room for numbers derived from the
// client's own, such as n + 3 for its catch-all mark.
constexpr int kFirstClient = 210;
constexpr int kClientStep = 10;
// Client rates (kbit/s) the tree can take.
constexpr long long kMaxRate = 10000000;
// The kernel's chain names hold at most 28 characters.
constexpr size_t kMaxChain = 28;
const char* kTag = "qos";

// Reads a client list: the identity at field 0, the four numbers at the
// given fields. Numbers that are not numbers end the list; an entry whose
// identity fails `ok` or whose numbers are out of range is left out.
std::vector<QosClient> read_clients(const char* key, size_t need, std::array<size_t, 4> at,
                                    val::Check ok, const char* what, int& n) {
  std::vector<QosClient> out;
  for (const auto& e : qos_entries(key, need)) {
    std::array<long long, 4> v{};
    bool numbers = true;
    for (size_t i = 0; i < 4; ++i) {
      // A number beyond the int range comes back as -1, so it counts as a number here and the
      // range check below refuses that one entry.
      auto x = qos_int_field(e[at[i]]);
      numbers = numbers && x.has_value();
      if (x) v[i] = *x;
    }
    if (!numbers) break;
    std::string text;
    for (const auto& w : e) text += (text.empty() ? "" : " ") + w;
    if (!ok(e[0])) {
      val::refuse_entry(kTag, key, text, what);
      continue;
    }
    bool rates = true;
    for (size_t i = 0; i < 3; ++i) rates = rates && v[i] >= 0 && v[i] <= kMaxRate;
    if (!rates || (v[3] != 0 && !qos_level(v[3]))) {
      val::refuse_entry(kTag, key, text, "a rate or the level is out of range");
      continue;
    }
    // With a highest class of 4095 the last number given out is 4090, which makes 389 clients over
    // the three lists.
    if (n + 5 > QOS_CLASS_MAX) {
      val::refuse_entry(kTag, key, text, "no class number left");
      continue;
    }
    QosClient c{e[0], v[0], v[1], v[2], v[3], "", n};
    // "none" or no sixth field leaves the filter empty, and a device without a filter gets the
    // whole service list.
    if (e.size() > 5 && e[5] != "|" && e[5] != "none") c.filter = e[5];
    out.push_back(std::move(c));
    // Only an accepted entry uses up a number.
    n += kClientStep;
  }
  return out;
}

bool dev_chain_ok(std::string_view s) {
  // "FILTER_" and "_OUT" take 11 of the 28 characters, so a name may have at most 17.
  return val::ifname(s) && fmt::format("FILTER_{}_OUT", s).size() <= kMaxChain;
}

}  // namespace

std::optional<long long> qos_int_field(const std::string& w) {
  if (auto v = val::number(w, INT_MIN, INT_MAX)) return v;
  // Tells a number that is too large from a word that is none: "99999999999" gives -1, while "12x"
  // and a lone "-" give nothing.
  const size_t digits = w.find_first_not_of("0123456789", w[0] == '-' ? 1 : 0);
  if (digits == std::string::npos && w.size() > (w[0] == '-' ? 1U : 0U)) return -1;
  return std::nullopt;
}

QosClients qos_clients() {
  QosClients c;
  // One counter runs through the three lists, so their order fixes the numbers: after two MAC
  // clients the first IP client is 230. plan_qos_classes and build_qos_classes both number their
  // clients here.
  int n = kFirstClient;
  c.macs = read_clients("svqos_macs", 6, {1, 2, 4, 5}, val::mac, "not a MAC address", n);
  c.ips = read_clients("svqos_ips", 5, {1, 2, 3, 4}, val::ipv4_net, "not an IPv4 address", n);
  c.devs = read_clients("svqos_devs", 5, {1, 2, 3, 4}, dev_chain_ok, "not an interface name", n);
  return c;
}

std::vector<std::vector<std::string>> qos_entries(std::string_view key, size_t need) {
  std::vector<std::vector<std::string>> out;
  const std::string list = nvram_safe_get(key);
  for (auto entry : split(list, "|")) {
    auto words = foreach_words(entry);
    // An entry with too few fields ends the list, and a blank one, as after a trailing '|', does
    // so silently. An overlong field costs only its own entry.
    if (words.size() < need) {
      if (!words.empty()) val::refuse_entry("qos", key, entry, "incomplete, the list ends here");
      break;
    }
    bool ok = true;
    for (const auto& w : words) ok = ok && w.size() <= kMaxWord;
    if (ok)
      out.push_back(std::move(words));
    else
      val::refuse_entry("qos", key, entry, "a field is longer than 31 characters");
  }
  return out;
}

bool list_contains(std::string_view list, std::string_view name) {
  // Compares whole words, so "eth1" is not found in "eth10".
  const auto words = foreach_words(list);
  return std::find(words.begin(), words.end(), name) != words.end();
}

void list_add_unique(std::string& list, std::string_view name) {
  if (list_contains(list, name)) return;
  if (!list.empty()) list += ' ';
  list += name;
}

std::string& qos_down_ifs() {
  // One list for the whole process, handed out by reference; it keeps its names from one build to
  // the next until a caller changes it.
  static std::string list;
  return list;
}

bool qos_mac80211_if(std::string_view ifname) {
  return radio_index(ifname) >= 0 && is_mac80211(ifname) != 0;
}
