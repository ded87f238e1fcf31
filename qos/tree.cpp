// The class tree on the shaped devices: the root qdisc 1:, the device
// class 1:1 at the device's rate, the five base classes under it, and the
// classes of each client. docs/qos.md draws it.
//
// A class below its guaranteed rate sends without asking its parent (htb)
// or on its real-time curve (hfsc), so the guarantees under 1:1 must add
// up to no more than the device's rate, or the device sends more than it
// was given. The base classes and the clients divide the rate between
// them; a client's own rate is its ceiling.
#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "qos/kinds.h"
#include "qos/qos.h"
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
constexpr const char* kTag = "qos";
constexpr int kClientPrio = 15;
constexpr int kIpv6Band = 20;
// The smallest guarantee of a group of level classes (the base classes, or
// a client's): 1 kbit for each of the five.
constexpr long long kMinGroup = 5;

// The client numbers a, b, c are the client's rates on these devices.
enum class Role { Wan, Inbound, Lan };

struct Device {
  std::string name;
  long long rate = 0;
  Role role = Role::Wan;
  long long clients = 0;  // the clients' rates on this device, summed
  long long base = 0;     // guarantee of the base classes together
  long long left = 0;     // of the rate, what the clients have still to take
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

// The leaf queue of svqos_aqd, or sfq; a queue the kernel lacks falls back
// to sfq, and without sfq to none (the kernel's default queue), since a
// leaf the kernel refuses leaves the class with no queue the tree chose.
// The fallback is said once a run: the tree is first planned, then built.
std::vector<std::string> leaf_words(std::string_view aqd) {
  static bool told = false;
  const bool named = aqd == "codel" || aqd == "fq_codel" || aqd == "pie";
  if (named && board_has_qdisc(aqd)) return {std::string(aqd)};
  if (board_has_qdisc("sfq")) {
    if (named && !told) qn_loginfo(kTag, "the kernel has no %s queue: the leaf classes use sfq\n", aqd);
    told = true;
    return {"sfq", "perturb", "10"};
  }
  if (!told)
    qn_loginfo(kTag, "the kernel has no %s queue: the leaf classes keep the kernel's default queue\n",
               named ? aqd : std::string_view("sfq"));
  told = true;
  return {};
}

long long share(long long rate, int percent) { return std::max(1LL, rate * percent / 100); }

// The guaranteed rates of the five level classes of a group guaranteed g,
// in the order of kLevels: their shares of g, at least 1 kbit each; what
// the rounding up to 1 kbit adds comes out of the top class, so that the
// five stay within g (from kMinGroup on).
std::array<long long, 5> level_rates(long long g) {
  std::array<long long, 5> out{};
  long long others = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = share(g, kLevels[i].share);
    if (i > 0) others += out[i];
  }
  out[0] = std::max(1LL, std::min(out[0], g - others));
  return out;
}

// A client's rate on a device; 0 (or more than the device has) is the
// device's own rate.
long long client_rate(const Device& d, long long a, long long b, long long c) {
  const long long r = d.role == Role::Wan ? a : d.role == Role::Inbound ? b : c;
  return r <= 0 || r > d.rate ? d.rate : r;
}

// The guarantee of a client of rate r: the base classes count as one more
// client of the device's full rate, and every guarantee is scaled by the
// same factor, rate / (rate + the clients' rates), so that together they
// make the device's rate.
long long client_guarantee(const Device& d, long long r) {
  return std::max(kMinGroup, r * d.rate / (d.rate + d.clients));
}

// Divides each device's rate between the base classes and the clients the
// builder will add (the same reading of the lists as its own).
void plan(std::vector<Device>& devices) {
  const QosClients c = qos_clients();
  for (Device& d : devices) {
    // The sum over every client of f(its rate on d).
    auto sum = [&](auto f) {
      long long total = 0;
      for (const auto* list : {&c.macs, &c.ips, &c.devs})
        total = std::accumulate(list->begin(), list->end(), total,
                                [&](long long acc, const QosClient& x) {
                                  return acc + f(client_rate(d, x.a, x.b, x.c));
                                });
      return total;
    };
    d.clients = sum([](long long r) { return r; });
    const long long given = sum([&](long long r) { return client_guarantee(d, r); });
    d.base = std::max(kMinGroup, d.rate - given);
    d.left = std::max(0LL, d.rate - d.base);
  }
}

void add_class(const std::string& dev, const std::string& parent, const std::string& id,
               const QosClassSpec& spec) {
  std::vector<std::string> w = {"class", "add", "dev", dev, "parent", parent, "classid", id};
  const auto words = tree().kind->cls(spec);
  w.insert(w.end(), words.begin(), words.end());
  qos_tc(w);
}

void add_leaf(const std::string& dev, int cls) {
  if (tree().leaf.empty()) return;
  std::vector<std::string> w = {"qdisc",   "add", "dev", dev, "parent", "1:" + std::to_string(cls),
                                "handle", std::to_string(cls) + ":"};
  w.insert(w.end(), tree().leaf.begin(), tree().leaf.end());
  qos_tc(w);
}

void add_mark_filter(const std::string& dev, int cls, int prio) {
  for (const char* proto : {"ip", "ipv6"}) {
    const bool six = std::string_view(proto) == "ipv6";
    if (six && !nvram_match("ipv6_enable", "1")) continue;
    qos_mark_filter(dev, proto, qos_filter_prio(prio, six), cls);
  }
}

void build_device(const Device& d) {
  qos_tc({"qdisc", "del", "dev", d.name, "root"});
  std::vector<std::string> root = {"qdisc", "add", "dev", d.name, "root", "handle", "1:"};
  const auto words = tree().kind->root(kDefaultClass);
  root.insert(root.end(), words.begin(), words.end());
  qos_tc(root);
  add_class(d.name, "1:", "1:1", {d.rate, d.rate, -1, tree().mtu});
  const auto rates = level_rates(d.base);
  for (size_t i = 0; i < rates.size(); ++i)
    add_class(d.name, "1:1", "1:" + std::to_string(kLevels[i].level),
              {rates[i], d.rate, kLevels[i].prio, tree().mtu});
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
  plan(t.devices);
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
  Tree& t = tree();
  if (t.kind == nullptr) return;
  for (Device& dev : t.devices) {
    const long long r = client_rate(dev, a, b, c);
    // Never more than the plan left: a client the plan did not see (the
    // lists changed in between) gets what remains, or the least a group
    // can have.
    const long long g = std::max(kMinGroup, std::min(client_guarantee(dev, r), dev.left));
    dev.left -= std::min(dev.left, g);
    const std::string id = "1:" + std::to_string(n);
    add_class(dev.name, "1:1", id, {g, r, -1, t.mtu});
    const auto rates = level_rates(g);
    for (size_t i = 0; i < rates.size(); ++i)
      add_class(dev.name, id, "1:" + std::to_string(n + kLevels[i].offset),
                {rates[i], r, kLevels[i].prio, t.mtu});
    for (const auto& l : kLevels) add_leaf(dev.name, n + l.offset);
    for (const auto& l : kLevels) add_mark_filter(dev.name, n + l.offset, kClientPrio);
  }
}

void qos_mark_filter(const std::string& dev, const char* proto, const std::string& prio, int cls) {
  std::vector<std::string> w = {"filter", "add", "dev", dev, "protocol", proto, "parent", "1:",
                                "prio", prio};
  const std::string value = get_tcfmark(cls, 1), mask = get_tcfmark(cls, 2);
  if (board_has_qdisc("u32mark")) {
    w.insert(w.end(), {"u32", "match", "mark", value, mask});
  } else if (value.empty()) {
    return;  // a class number the mark field cannot hold has no filter
  } else if (board_has_qdisc("fw")) {
    w.insert(w.end(), {"handle", value + "/" + mask, "fw"});
  } else if (board_has_qdisc("bpf")) {
    // Classic bytecode: load the packet mark, keep the class field, and
    // answer "this filter's class" (-1) when it holds the class, else no
    // match (0).
    w.insert(w.end(), {"bpf", "bytecode",
                       fmt::format("5,32 0 0 4294963220,84 0 0 {},21 0 1 {},6 0 0 4294967295,6 0 0 0",
                                   std::stoul(mask, nullptr, 16), std::stoul(value, nullptr, 16))});
  } else {
    // Said where the build meets it, not while it is planned.
    static bool told = false;
    if (!told && !qos_planning())
      qn_loginfo(kTag, "the kernel has no filter by packet mark (u32 mark, fw or bpf): marked "
                       "traffic stays in the default class\n");
    told = told || !qos_planning();
    return;
  }
  w.insert(w.end(), {"flowid", "1:" + std::to_string(cls)});
  qos_tc(w);
}

namespace {

struct TcRun {
  QosTcMode mode = QosTcMode::Run;
  std::vector<std::vector<std::string>> taken;
};
TcRun& tc_run() {
  static TcRun r;
  return r;
}

}  // namespace

std::vector<std::vector<std::string>> qos_tc_mode(QosTcMode mode) {
  TcRun& r = tc_run();
  r.mode = mode;
  return std::exchange(r.taken, {});
}

bool qos_planning() { return tc_run().mode == QosTcMode::Plan; }

int qos_tc(const std::vector<std::string>& words) {
  TcRun& r = tc_run();
  if (r.mode != QosTcMode::Run) r.taken.push_back(words);
  if (r.mode == QosTcMode::Plan || r.mode == QosTcMode::Keep) return 0;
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
