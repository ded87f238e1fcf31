// The scheduler kinds the tree can be built with. Each writes the words of
// its root qdisc and of one class; the tree (tree.cpp) decides where they go.
#pragma once

#include <string>
#include <vector>

struct QosClassSpec {
  long long rate = 0;  // kbit/s guaranteed
  long long ceil = 0;  // kbit/s at most
  int prio = -1;       // 0 (first) .. 7; -1 for an inner class
  int mtu = 1500;
};

struct QosKind {
  // Words after "tc qdisc add dev D root handle 1:".
  std::vector<std::string> (*root)(int default_class);
  // Words after "tc class add dev D parent P classid C".
  std::vector<std::string> (*cls)(const QosClassSpec& c);
};

const QosKind& htb_kind();
const QosKind& hfsc_kind();

// "<n>kbit"
std::string kbit(long long n);
