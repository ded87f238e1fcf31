// The class tree on the shaped devices: the root qdisc 1:, the device
// class 1:1 at the device's rate, the five base classes under it, and the
// classes of each client. docs/qos.md draws it.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "qos/kinds.h"
#include "qos/shaper.h"

namespace {

// A base class (and the level class of a client): its number (or offset
// from the client's number), the share of the parent's rate it is
// guaranteed, and its priority.
struct Level {
  int level;   // service level = base class number
  int offset;  // client class n + offset
  int share;   // percent of the parent's rate
  int prio;
};
// Offset 3 is the client's default class (its mark is n + 3), so it holds
// the standard level.
constexpr Level kLevels[] = {
    {100, 1, 60, 0}, {10, 2, 25, 1}, {20, 4, 10, 2}, {30, 3, 4, 3}, {40, 5, 1, 7},
};
constexpr int kDefaultClass = 30;
// tc filter priorities: small acknowledgements first, then the base-class
// filters the builder adds (3 .. 12), then the client classes.
constexpr const char* kAckPrio = "1";
constexpr int kClientPrio = 15;
constexpr int kIpv6Band = 20;

// The client numbers a, b, c are the client's rates on these devices.
enum class Role { Wan, Inbound, Lan };

struct Device {
  std::string name;
  long long rate = 0;
  Role role = Role::Wan;
};

// What init_qos built in this process, for the client classes.
struct Tree {
  const QosKind* kind = nullptr;
  std::vector<Device> devices;  // WAN, imq0, imq1 (those that are set)
  int mtu = 1500;
  std::vector<std::string> leaf;
};
Tree& tree() {
  static Tree t;
  return t;
}

bool is_device(std::string_view dev) { return !dev.empty() && dev != "xx"; }

std::vector<std::string> leaf_words(std::string_view aqd) {
  if (aqd == "codel" || aqd == "fq_codel" || aqd == "pie") return {std::string(aqd)};
  return {"sfq", "perturb", "10"};
}

long long share(long long rate, int percent) { return std::max(1LL, rate * percent / 100); }

void add_class(const std::string& dev, const std::string& parent, const std::string& id,
               const QosClassSpec& spec) {
  std::vector<std::string> w = {"class", "add", "dev", dev, "parent", parent, "classid", id};
  const auto words = tree().kind->cls(spec);
  w.insert(w.end(), words.begin(), words.end());
  qos_tc(w);
}

void add_leaf(const std::string& dev, int cls) {
  std::vector<std::string> w = {"qdisc",   "add", "dev", dev, "parent", "1:" + std::to_string(cls),
                                "handle", std::to_string(cls) + ":"};
  w.insert(w.end(), tree().leaf.begin(), tree().leaf.end());
  qos_tc(w);
}

void add_mark_filter(const std::string& dev, int cls, int prio) {
  for (const char* proto : {"ip", "ipv6"}) {
    const bool six = std::string_view(proto) == "ipv6";
    if (six && !nvram_match("ipv6_enable", "1")) continue;
    qos_tc({"filter", "add", "dev", dev, "protocol", proto, "parent", "1:", "prio",
            qos_filter_prio(prio, six), "u32",
            "match", "mark", get_tcfmark(cls, 1), get_tcfmark(cls, 2), "flowid",
            "1:" + std::to_string(cls)});
  }
}

void build_device(const Device& d) {
  qos_tc({"qdisc", "del", "dev", d.name, "root"});
  std::vector<std::string> root = {"qdisc", "add", "dev", d.name, "root", "handle", "1:"};
  const auto words = tree().kind->root(kDefaultClass);
  root.insert(root.end(), words.begin(), words.end());
  qos_tc(root);
  add_class(d.name, "1:", "1:1", {d.rate, d.rate, -1, tree().mtu});
  for (const auto& l : kLevels)
    add_class(d.name, "1:1", "1:" + std::to_string(l.level),
              {share(d.rate, l.share), d.rate, l.prio, tree().mtu});
  for (const auto& l : kLevels) add_leaf(d.name, l.level);
}

}  // namespace

std::string qos_filter_prio(int prio, bool ipv6) {
  return std::to_string(ipv6 ? prio + kIpv6Band : prio);
}

int client_level_class(int n, int level) {
  const auto* l = std::find_if(std::begin(kLevels), std::end(kLevels),
                               [&](const Level& x) { return x.level == level; });
  return n + (l == std::end(kLevels) ? 3 : l->offset);
}

int init_qos(std::string_view kind, long long uplink, long long downlink, std::string_view wandev,
             int mtu, std::string_view imq0, std::string_view aqd, std::string_view imq1) {
  Tree& t = tree();
  t = Tree{};
  t.kind = kind == "hfsc" ? &hfsc_kind() : &htb_kind();
  t.mtu = mtu;
  t.leaf = leaf_words(aqd);
  if (is_device(wandev) && uplink > 0)
    t.devices.push_back({std::string(wandev), uplink, Role::Wan});
  if (is_device(imq0) && downlink > 0)
    t.devices.push_back({std::string(imq0), downlink, Role::Inbound});
  if (is_device(imq1) && uplink > 0) t.devices.push_back({std::string(imq1), uplink, Role::Lan});
  for (const auto& d : t.devices) build_device(d);
  return 0;
}

void deinit_qos(std::string_view wandev, std::string_view imq0, std::string_view imq1) {
  for (auto dev : {wandev, imq0, imq1})
    if (is_device(dev)) qos_tc({"qdisc", "del", "dev", std::string(dev), "root"});
}

void init_ackprio(std::string_view wandev) {
  if (!is_device(wandev)) return;
  // IPv4 without options (header length 5), total length below 64, TCP,
  // only the ACK flag (byte 33 = 20 + 13).
  qos_tc({"filter", "add",  "dev",   std::string(wandev), "parent", "1:",   "protocol",
          "ip",     "prio", kAckPrio, "u32",  "match",    "ip",   "protocol", "6",
          "0xff",   "match", "u8",   "0x05", "0x0f",     "at",   "0",        "match",
          "u16",    "0x0000", "0xffc0", "at", "2",        "match", "u8",      "0x10",
          "0xff",   "at",   "33",    "flowid", "1:100"});
}

void add_client_classes(int n, long long a, long long b, long long c, long long /*d*/) {
  const Tree& t = tree();
  if (t.kind == nullptr) return;
  for (const Device& dev : t.devices) {
    // The client's rate on this device; 0 (or more than the device has)
    // leaves it the device's rate.
    long long r = dev.role == Role::Wan ? a : dev.role == Role::Inbound ? b : c;
    if (r <= 0 || r > dev.rate) r = dev.rate;
    const std::string id = "1:" + std::to_string(n);
    add_class(dev.name, "1:1", id, {r, r, -1, t.mtu});
    for (const auto& l : kLevels)
      add_class(dev.name, id, "1:" + std::to_string(n + l.offset),
                {share(r, l.share), r, l.prio, t.mtu});
    for (const auto& l : kLevels) add_leaf(dev.name, n + l.offset);
    for (const auto& l : kLevels) add_mark_filter(dev.name, n + l.offset, kClientPrio);
  }
}

int qos_tc(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"tc"};
  argv.insert(argv.end(), words.begin(), words.end());
  return eval(argv);
}

void qos_ipt(const std::vector<std::string>& words) {
  std::vector<std::string> argv = {"iptables"};
  argv.insert(argv.end(), words.begin(), words.end());
  eval(argv);
}

void qos_ipt6(const std::vector<std::string>& words) {
  if (!nvram_match("ipv6_enable", "1")) return;
  std::vector<std::string> argv = {"ip6tables"};
  argv.insert(argv.end(), words.begin(), words.end());
  eval(argv);
}
