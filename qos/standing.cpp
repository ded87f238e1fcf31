// The tree that stands: whether the kernel still holds the shaping tree an
// earlier start left, so that a start with the same commands passes over
// them rather than tearing the tree down and building it again (some 40
// tc commands on every firewall build).
//
// The decision is the kernel's: a remembered file alone would take a tree
// that someone removed or changed, or a WAN device made again (a PPP link
// on a redial), for the one it built. /tmp/qos/tree keeps the commands
// that last ran and, after a blank line, what tc listed on their devices
// right after; the tree stands when the plan is those commands and tc
// lists the same again now.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "qos/shaper.h"

namespace {

using Commands = std::vector<std::vector<std::string>>;

constexpr const char* kDir = "/tmp/qos";
constexpr const char* kState = "/tmp/qos/tree";

std::string text_of(const Commands& cmds) {
  std::string out;
  for (const auto& c : cmds) out += sys::join_quoted(c) + "\n";
  return out;
}

// The devices the commands name, each once, in the order they come.
std::vector<std::string> devices_of(const Commands& cmds) {
  std::vector<std::string> out;
  for (const auto& c : cmds)
    for (size_t i = 0; i + 1 < c.size(); ++i)
      if (c[i] == "dev" && std::find(out.begin(), out.end(), c[i + 1]) == out.end())
        out.push_back(c[i + 1]);
  return out;
}

// A counter of the root qdisc that traffic moves (packets sent past the
// classes): not part of the tree.
std::string without_counters(std::string text) {
  static constexpr std::string_view kCounter = " direct_packets_stat ";
  for (size_t at = text.find(kCounter); at != std::string::npos; at = text.find(kCounter, at)) {
    size_t end = at + kCounter.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.erase(at, end - at);
  }
  return text;
}

// What the kernel holds on the devices, as tc lists it (one tc for all of
// them): the devices there, then for each its qdiscs, classes, filters and
// ingress filters. nullopt when tc could not list them.
std::optional<std::string> read_back(const std::vector<std::string>& devs) {
  std::string there = "devices:", batch;
  for (const auto& d : devs) {
    if (!sys::if_exists(d)) continue;
    there += " " + d;
    for (const char* what : {"qdisc show dev ", "class show dev ", "filter show dev "})
      batch += what + d + "\n";
    batch += "filter show dev " + d + " ingress\n";
  }
  there += "\n";
  if (batch.empty()) return there;
  std::string listed;
  sys::RunOptions o;
  o.input = &batch;
  o.output = &listed;
  if (sys::run({"tc", "-batch", "-"}, o) != 0) return std::nullopt;
  return there + without_counters(std::move(listed));
}

}  // namespace

bool qos_tree_stands(const Commands& plan) {
  if (plan.empty()) return false;
  const std::string head = text_of(plan) + "\n";
  auto kept = sys::read_trusted(kState);
  if (!kept || kept->compare(0, head.size(), head) != 0) return false;
  auto now = read_back(devices_of(plan));
  return now && kept->size() == head.size() + now->size() &&
         kept->compare(head.size(), std::string::npos, *now) == 0;
}

void qos_tree_built(const Commands& ran) {
  if (!sys::private_dir(kDir, 0700)) return;
  auto now = ran.empty() ? std::nullopt : read_back(devices_of(ran));
  // Without a listing nothing is kept: the next start builds again.
  sys::write_file(kState, now ? text_of(ran) + "\n" + *now : std::string(), 0600);
}
