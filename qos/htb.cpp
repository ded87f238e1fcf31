// The htb kind: every class has a guaranteed rate and may borrow up to its
// ceiling; the priority decides who borrows first. The quantum is the MTU,
// so a class always sends whole packets in one round.
#include "qos/kinds.h"

namespace {

std::vector<std::string> htb_root(int default_class) {
  return {"htb", "default", std::to_string(default_class)};
}

std::vector<std::string> htb_class(const QosClassSpec& c) {
  std::vector<std::string> w = {"htb", "rate", kbit(c.rate), "ceil", kbit(c.ceil)};
  if (c.prio >= 0) {
    w.insert(w.end(), {"prio", std::to_string(c.prio)});
    w.insert(w.end(), {"quantum", std::to_string(c.mtu)});
  }
  return w;
}

}  // namespace

std::string kbit(long long n) { return std::to_string(n) + "kbit"; }

const QosKind& htb_kind() {
  static const QosKind k{htb_root, htb_class};
  return k;
}
