// The hfsc kind: link-sharing curves at the class rates, an upper limit at
// the ceiling, and for the top class (priority 0) a real-time curve as
// well, so its packets keep their latency whatever the other classes send.
#include "qos/kinds.h"

namespace {

std::vector<std::string> hfsc_root(int default_class) {
  return {"hfsc", "default", std::to_string(default_class)};
}

std::vector<std::string> hfsc_class(const QosClassSpec& c) {
  std::vector<std::string> w = {"hfsc"};
  if (c.prio == 0) w.insert(w.end(), {"rt", "rate", kbit(c.rate)});
  w.insert(w.end(), {"ls", "rate", kbit(c.rate), "ul", "rate", kbit(c.ceil)});
  return w;
}

}  // namespace

const QosKind& hfsc_kind() {
  static const QosKind k{hfsc_root, hfsc_class};
  return k;
}
