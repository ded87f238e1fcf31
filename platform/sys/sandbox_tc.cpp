// The sandbox's model of tc: the queueing of each interface of the modelled
// kernel (its root and ingress qdiscs, the classes, the leaf qdiscs and the
// filters), kept as the commands gave them and listed back by tc's show
// forms, so that a program that reads the kernel's queueing back sees what
// its own commands, or anyone else's, left there. The state is the file
// `tc` of the interface's directory: an interface made again has none, as
// in the kernel. Refusals are not modelled; every command succeeds.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shutils.h"
#include "platform/sys/sandbox_net.h"
#include "platform/system.h"
#include "platform/values.h"

namespace sys::detail {
namespace {

using Args = std::vector<std::string>;

// One object: "qdisc", "class" or "filter", and the words after "dev D".
struct Item {
  std::string kind;
  Args words;
};

std::string state_file(std::string_view dev) {
  return "/sys/class/net/" + std::string(dev) + "/tc";
}

Args split_words(std::string_view line) {
  Args out;
  for (auto w : words(line, " \t")) out.emplace_back(w);
  return out;
}

std::vector<Item> load(std::string_view dev) {
  std::vector<Item> out;
  auto text = sys::read_file(state_file(dev));
  if (!text) return out;
  std::size_t s = 0;
  while (s < text->size()) {
    std::size_t e = text->find('\n', s);
    if (e == std::string::npos) e = text->size();
    Args w = split_words(std::string_view(*text).substr(s, e - s));
    if (!w.empty()) out.push_back({w[0], Args(w.begin() + 1, w.end())});
    s = e + 1;
  }
  return out;
}

void save(std::string_view dev, const std::vector<Item>& items) {
  std::string text;
  for (const auto& it : items) {
    text += it.kind;
    for (const auto& w : it.words) text += " " + w;
    text += "\n";
  }
  const bool quiet = sandbox_quiet;
  sandbox_quiet = true;
  sys::write_file(state_file(dev), text);
  sandbox_quiet = quiet;
}

// The word after `key`, "" when there is none.
std::string after(const Args& w, std::string_view key) {
  auto at = std::find(w.begin(), w.end(), key);
  return at != w.end() && at + 1 != w.end() ? *(at + 1) : std::string();
}
bool has(const Args& w, std::string_view word) { return std::find(w.begin(), w.end(), word) != w.end(); }

bool is_ingress(const Item& it) {
  return (it.kind == "qdisc" && has(it.words, "ingress")) ||
         (it.kind == "filter" && (after(it.words, "parent") == "ffff:" || has(it.words, "ingress")));
}
bool is_root(const Item& it) { return it.kind == "qdisc" && has(it.words, "root"); }

// The ingress hook's words: "ingress" alone or "parent ffff:" (also in a
// listing).
bool names_ingress(const Args& w) { return has(w, "ingress") || after(w, "parent") == "ffff:"; }

std::string listing(const std::vector<Item>& items, const std::string& object, const Args& w) {
  std::string out;
  const bool ingress = names_ingress(w);
  for (const auto& it : items) {
    if (it.kind != object) continue;
    if (object == "filter" && is_ingress(it) != ingress) continue;
    out += it.kind;
    for (const auto& x : it.words) out += " " + x;
    out += "\n";
  }
  return out;
}

// One command: object, verb and the words after them ("dev D ...").
int tc_command(const Args& a, std::string* out) {
  if (a.size() < 2) return 0;
  const std::string& object = a[0];
  const std::string& verb = a[1];
  if (object != "qdisc" && object != "class" && object != "filter") return 0;
  const std::string dev = after(a, "dev");
  if (dev.empty() || !val::kernel_ifname(dev) || !sys::if_exists(dev)) return 0;
  // The words after "dev D", as the object keeps them.
  Args w;
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "dev" && i + 1 < a.size()) {
      ++i;
      continue;
    }
    w.push_back(a[i]);
  }
  std::vector<Item> items = load(dev);
  if (verb == "show" || verb == "list" || verb == "ls") {
    if (out != nullptr) *out += listing(items, object, w);
    return 0;
  }
  const bool add = verb == "add", del = verb == "del" || verb == "delete";
  const bool replace = verb == "replace" || verb == "change";
  if (!add && !del && !replace) return 0;
  auto drop = [&](auto pred) { items.erase(std::remove_if(items.begin(), items.end(), pred), items.end()); };
  if (object == "qdisc") {
    const Item me{"qdisc", w};
    // What a qdisc of these words stands for: the root (and all below
    // it), the ingress hook (and its filters), or the one under a class.
    auto same = [&](const Item& it) {
      if (it.kind != "qdisc") return false;
      if (is_root(me)) return is_root(it);
      if (names_ingress(w)) return is_ingress(it);
      return after(it.words, "parent") == after(w, "parent");
    };
    const bool there = std::any_of(items.begin(), items.end(), same);
    if (del || replace) {
      if (is_root(me)) drop([](const Item& it) { return !is_ingress(it); });
      else if (names_ingress(w)) drop([](const Item& it) { return is_ingress(it); });
      else drop(same);
    }
    // The kernel keeps one of each: an add where one stands changes nothing.
    if (replace || (add && !there)) items.push_back(me);
  } else if (object == "class") {
    const std::string id = after(w, "classid");
    auto same = [&](const Item& it) { return it.kind == "class" && after(it.words, "classid") == id; };
    const bool there = std::any_of(items.begin(), items.end(), same);
    if (del || replace) drop(same);
    if (replace || (add && !there)) items.push_back({"class", w});
  } else if (add) {
    items.push_back({"filter", w});
  } else if (del) {
    // Without a parent, the root's filters; with a priority, only those.
    const bool ingress = names_ingress(w);
    const std::string parent = after(w, "parent"), prio = after(w, "prio");
    drop([&](const Item& it) {
      if (it.kind != "filter" || is_ingress(it) != ingress) return false;
      if (!parent.empty() && !ingress && after(it.words, "parent") != parent) return false;
      return prio.empty() || after(it.words, "prio") == prio;
    });
  }
  save(dev, items);
  return 0;
}

}  // namespace

int model_tc(const std::vector<std::string>& argv, const std::string* input, std::string* out) {
  std::size_t i = 1;
  bool batch = false;
  // Options before the object: -s, -d, -force, -batch FILE ...
  while (i < argv.size() && argv[i].size() > 1 && argv[i][0] == '-') {
    if (argv[i] == "-batch" || argv[i] == "-b") {
      batch = true;
      ++i;  // the file: only "-", standard input, is read
    }
    ++i;
  }
  if (!batch) return tc_command(Args(argv.begin() + static_cast<long>(std::min(i, argv.size())), argv.end()), out);
  if (input == nullptr) return 0;
  std::size_t s = 0;
  while (s < input->size()) {
    std::size_t e = input->find('\n', s);
    if (e == std::string::npos) e = input->size();
    Args w = split_words(std::string_view(*input).substr(s, e - s));
    if (!w.empty() && w[0][0] != '#') tc_command(w, out);
    s = e + 1;
  }
  return 0;
}

}  // namespace sys::detail
