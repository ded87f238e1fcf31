#include "platform/board.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/version.h"

namespace {

// The generic board: two on-chip ports and the usual indicators, all
// driven low to light.
Board generic_board() {
  Board b;
  b.code = BOARD_GENERIC;
  b.name = BOARD_GENERIC_NAME;
  b.hw_type = 0;
  b.ports = {"ixp0", "ixp1"};
  b.leds = {{0, 3, true}, {1, 4, true}, {4, 5, true}, {16, 6, true}};
  b.gpios = {{"reset", 9}};
  b.switch_ports = {0, 1, 2, 3, 4, 5};
  for (const auto& x : kFirmwareNetfilter) b.netfilter.emplace_back(x.name);
  for (const auto& x : kQueueingPieces) b.qdiscs.emplace_back(x.name);
  return b;
}

// "all", "none" or the names of the table's entries the kernel has; a name
// this program does not know refuses the line (the built-in answer holds).
template <typename Table>
std::optional<std::vector<std::string>> parse_names(std::string_view value, const Table& table) {
  std::vector<std::string> out;
  auto words = foreach_words(value);
  if (words.size() == 1 && (words[0] == "all" || words[0] == "none")) {
    if (words[0] == "all")
      for (const auto& x : table) out.emplace_back(x.name);
    return out;
  }
  for (const auto& w : words) {
    bool known = std::any_of(std::begin(table), std::end(table),
                             [&](const auto& x) { return w == x.name; });
    if (!known) return std::nullopt;
    out.push_back(w);
  }
  return out;
}

// The whole text must be one decimal number: "12a", "+5", an empty text and a number too large for
// int all give nullopt. Negative numbers pass, so callers check the range themselves.
std::optional<int> parse_int(std::string_view s) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "<word> <rest>" with the rest trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
  // Both halves are views into the caller's text and must not outlive it. "3 RedBoot config" gives
  // "3" and "RedBoot config", so a name may hold blanks; a single word gives an empty rest.
  s = trim(s);
  auto sp = s.find_first_of(" \t");
  if (sp == std::string_view::npos) return {s, {}};
  return {s.substr(0, sp), trim(s.substr(sp + 1))};
}

// /proc/mtd: `mtd3: 00020000 00020000 "RedBoot config"`.
std::vector<BoardPartition> kernel_partitions() {
  std::vector<BoardPartition> out;
  auto text = sys::read_file("/proc/mtd");
  if (!text) return out;
  for (std::string_view l : split_lines(*text)) {
    // Passes over the table's heading line, which starts with "dev:".
    if (l.rfind("mtd", 0) != 0) continue;
    auto colon = l.find(':');
    auto q1 = l.find('"');
    auto q2 = l.rfind('"');
    // With a single quote mark both searches find the same place, so q2 equals q1 and the line is
    // dropped. The example line above passes and gives index 3 and the name RedBoot config.
    if (colon == std::string_view::npos || q1 == std::string_view::npos || q2 <= q1) continue;
    auto idx = parse_int(l.substr(3, colon - 3));
    if (!idx) continue;
    out.push_back({*idx, std::string(l.substr(q1 + 1, q2 - q1 - 1))});
  }
  return out;
}

// "<n> <driver> [phy=P] [bands=2g,5g] [chains=tx/rx] [mac=..] [caps=a,b] [auto=MHz]".
// Any word that does not parse refuses the whole radio.
std::optional<BoardRadio> parse_radio(std::string_view value) {
  auto words = foreach_words(value);
  // The radio number and the driver are required and come first; the options after them may stand
  // in any order.
  if (words.size() < 2) return std::nullopt;
  BoardRadio r;
  auto n = parse_int(words[0]);
  if (!n || *n < 0 || *n > 15) return std::nullopt;
  r.index = *n;
  for (char c : words[1])
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
  r.driver = words[1];
  for (size_t i = 2; i < words.size(); ++i) {
    std::string_view w = words[i];
    auto eq = w.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view k = w.substr(0, eq), v = w.substr(eq + 1);
    if (k == "phy") {
      auto p = parse_int(v);
      if (!p || *p < 0 || *p > 63) return std::nullopt;
      r.phy = *p;
    } else if (k == "bands") {
      // Stating bands replaces the default instead of adding to it, so "bands=5g" turns 2.4 GHz
      // off.
      r.band2g = r.band5g = false;
      std::string list(v);
      std::replace(list.begin(), list.end(), ',', ' ');
      for (const auto& band : foreach_words(list)) {
        if (band == "2g") r.band2g = true;
        else if (band == "5g") r.band5g = true;
        else return std::nullopt;
      }
    } else if (k == "chains") {
      auto slash = v.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      auto tx = parse_int(v.substr(0, slash)), rx = parse_int(v.substr(slash + 1));
      // These are bitmasks of up to four chains, not counts: "chains=3/1" means chains 0 and 1 for
      // sending and chain 0 for receiving. Zero is refused, as it would leave no chain.
      if (!tx || !rx || *tx < 1 || *tx > 15 || *rx < 1 || *rx > 15) return std::nullopt;
      r.tx_chains = *tx;
      r.rx_chains = *rx;
    } else if (k == "mac") {
      if (!val::mac(v)) return std::nullopt;
      r.mac = v;
    } else if (k == "caps") {
      std::string list(v);
      std::replace(list.begin(), list.end(), ',', ' ');
      r.caps = foreach_words(list);
    } else if (k == "auto") {
      auto f = parse_int(v);
      if (!f || *f < 0 || *f > 7200) return std::nullopt;
      r.autochannel = *f;
    } else {
      return std::nullopt;
    }
  }
  // Done after the loop, so that a phy option anywhere on the line wins over the radio's own
  // number.
  if (r.phy < 0) r.phy = r.index;
  return r;
}

}  // namespace

Board parse_board(std::string_view text) {
  Board b = generic_board();
  bool own_mtd = false, own_leds = false, own_gpios = false;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (!is_single_line(value)) continue;
    if (key == "code") {
      if (auto v = parse_int(value)) b.code = *v;
    } else if (key == "name") {
      if (!value.empty()) b.name = value;
    } else if (key == "hw_type") {
      if (auto v = parse_int(value)) b.hw_type = *v;
    } else if (key == "switchports") {
      std::vector<int> ports;
      for (const auto& w : foreach_words(value)) {
        auto v = parse_int(w);
        if (v && *v >= 0 && *v <= 8) ports.push_back(*v);
      }
      if (ports.size() == 6) b.switch_ports = ports;
    } else if (key == "ports") {
      b.ports = foreach_words(value);
    } else if (key == "mtd") {
      auto [n, name] = split_word(value);
      auto idx = parse_int(n);
      if (!idx || *idx < 0 || name.empty()) continue;
      if (!own_mtd) b.partitions.clear();
      own_mtd = true;
      b.partitions.push_back({*idx, std::string(name)});
    } else if (key == "led") {
      auto words = foreach_words(value);
      if (words.size() < 2 || words.size() > 3) continue;
      auto led = parse_int(words[0]);
      auto pin = parse_int(words[1]);
      if (!led || !pin || *pin < 0) continue;
      bool low = words.size() == 3 && words[2] == "active_low";
      if (words.size() == 3 && !low) continue;
      if (!own_leds) b.leds.clear();
      own_leds = true;
      b.leds.push_back({*led, *pin, low});
    } else if (key == "radio") {
      if (auto r = parse_radio(value)) {
        b.radios.erase(std::remove_if(b.radios.begin(), b.radios.end(),
                                      [&](const BoardRadio& o) { return o.index == r->index; }),
                       b.radios.end());
        b.radios.push_back(*r);
        std::sort(b.radios.begin(), b.radios.end(),
                  [](const BoardRadio& x, const BoardRadio& y) { return x.index < y.index; });
      }
    } else if (key == "netfilter") {
      if (auto v = parse_names(value, kFirmwareNetfilter)) b.netfilter = *v;
    } else if (key == "qdiscs") {
      if (auto v = parse_names(value, kQueueingPieces)) b.qdiscs = *v;
    } else if (key == "daemons") {
      // Any other word keeps the firmware's dialect, whose files are the
      // ones the image's daemons read.
      if (trim(value) == "stock") b.daemons = DaemonDialect::stock;
      if (trim(value) == "firmware") b.daemons = DaemonDialect::firmware;
    } else if (key == "gpio") {
      auto [name, p] = split_word(value);
      auto pin = parse_int(p);
      if (name.empty() || !pin || *pin < 0) continue;
      if (!own_gpios) b.gpios.clear();
      own_gpios = true;
      b.gpios.push_back({std::string(name), *pin});
    }
  }
  return b;
}

Board board_facts() {
  auto text = sys::read_file(BOARD_FILE);
  // A file that cannot be read is parsed as empty text, which yields the plain generic board.
  Board b = parse_board(text ? *text : std::string_view());
  if (b.partitions.empty()) b.partitions = kernel_partitions();
  return b;
}

bool uses_netfilter_extension(std::string_view rule, const NetfilterExtension& ext) {
  std::string_view use = ext.use;
  // A hit inside a longer word does not end the search. In "-m webstr2 -m webstr" the first hit
  // fails because a 2 follows it, and the search goes on one character later and finds the second.
  for (size_t at = rule.find(use); at != std::string_view::npos; at = rule.find(use, at + 1)) {
    bool starts = at == 0 || rule[at - 1] == ' ';
    size_t end = at + use.size();
    bool ends = end == rule.size() || rule[end] == ' ' || rule[end] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

bool board_has_netfilter(std::string_view name) {
  auto have = board_facts().netfilter;
  return std::find(have.begin(), have.end(), name) != have.end();
}

bool board_has_qdisc(std::string_view name) {
  auto have = board_facts().qdiscs;
  return std::find(have.begin(), have.end(), name) != have.end();
}

bool board_stock_daemons() { return board_facts().daemons == DaemonDialect::stock; }

namespace {

// The item a line is, or nullptr.
const FirmwareItem* firmware_item(std::string_view line,
                                  const std::vector<std::span<const FirmwareItem>>& tables) {
  for (const auto& table : tables)
    for (const auto& x : table) {
      std::string_view item = x.item;
      if (!line.starts_with(item)) continue;
      if (line.size() == item.size()) return &x;
      char next = line[item.size()];
      if (next == '=' || next == ' ' || next == '\t') return &x;
    }
  return nullptr;
}

}  // namespace

std::string daemon_dialect_text(std::string_view text,
                                const std::vector<std::span<const FirmwareItem>>& tables,
                                std::string_view tag) {
  std::string out;
  out.reserve(text.size());
  std::vector<const FirmwareItem*> logged;
  const auto lines = split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Every line but the last had its newline; an empty last one is only
    // the end of the text.
    const bool ends = i + 1 < lines.size();
    if (!ends && line.empty()) break;
    size_t lead = line.find_first_not_of(" \t");
    lead = lead == std::string_view::npos ? line.size() : lead;
    const FirmwareItem* x = firmware_item(line.substr(lead), tables);
    if (x == nullptr) {
      out += line;
    } else if (x->stock != nullptr) {
      out += line.substr(0, lead);
      out += x->stock;
    } else {
      // Once per item and file: a value of the line may be a secret, so the
      // log names the item alone.
      if (std::find(logged.begin(), logged.end(), x) == logged.end()) {
        logged.push_back(x);
        qn_loginfo(tag,
                   "%s: only the firmware's own build reads it, left out for the stock daemon\n",
                   std::string(x->item));
      }
      continue;
    }
    if (ends) out += '\n';
  }
  return out;
}

int getRouterBrand() {
  Board b = board_facts();
  if (nvram_safe_get("QN_BOARD") != b.name) nvram_set("QN_BOARD", b.name);
  return b.code;
}

std::vector<int> getPortMapping() { return board_facts().switch_ports; }

std::string board_name() { return board_facts().name; }

int getMTD(std::string_view name) {
  // The loop variable refers into the temporary Board, which lives until the loop ends because the
  // range is bound directly to its member. The first partition of that name wins.
  for (const auto& p : board_facts().partitions)
    if (p.name == name) return p.index;
  return -1;
}

std::string board_port(size_t i) {
  auto ports = board_facts().ports;
  return i < ports.size() ? ports[i] : std::string();
}

int getdevicecount() {
  auto radios = board_facts().radios;
  // Radios stated in the board file take precedence, and the kernel's devices are then not counted
  // at all.
  if (!radios.empty()) return static_cast<int>(radios.size());
  auto names = sys::list_dir("/sys/class/ieee80211");
  if (!names) return 0;
  return static_cast<int>(std::count_if(names->begin(), names->end(), [](const std::string& n) {
    return n.rfind("phy", 0) == 0;
  }));
}

int check_hw_type() { return board_facts().hw_type; }

int check_now_boot() {
  NvramFlashCopy flash = nvram_flash_read();
  if (!flash.present || !flash.valid) return 1;
  // The revisions are compared as text, and a valid flash copy without os_version also counts as a
  // first boot.
  for (const auto& [k, v] : flash.settings)
    if (k == "os_version") return v == std::to_string(FIRMWARE_REVISION) ? 0 : 1;
  return 1;
}

std::optional<BoardLed> board_led(int led) {
  // Returns a copy, since the Board it was found in is gone after the return.
  for (const auto& l : board_facts().leds)
    if (l.led == led) return l;
  return std::nullopt;
}

