#include "tests/firewall/fwtest.h"

#include <stdexcept>

#include "platform/nvram.h"

namespace fwtest {

Router::Router() {
  qntest::InProcess in{sb};
  load_defaults();
  sb.add_iface("eth0", "00:11:22:33:44:50");
  sb.add_iface("eth1", "00:11:22:33:44:51");
  sb.add_iface("br0", "00:11:22:33:44:50");
}

void Router::set(const std::map<std::string, std::string>& kv) const {
  qntest::InProcess in{sb};
  for (const auto& [k, v] : kv)
    if (nvram_set(k, v) != 0) throw std::runtime_error("nvram_set " + k);
}

void Router::wan_up() const {
  set({{"wan_proto", "static"},
       {"wan_ifname", "eth1"},
       {"wan_ipaddr", "198.51.100.2"},
       {"wan_netmask", "255.255.255.0"},
       {"wan_gateway", "198.51.100.1"}});
}

int Router::build() const { return sb.service({"firewall", "start"}).status; }

Lines Router::section(const std::string& name) const {
  Lines out;
  bool in = false;
  for (const auto& l : qntest::lines(ipt())) {
    if (l == "*" + name) in = true;
    if (in) out.push_back(l);
    if (in && l == "COMMIT") break;
  }
  return out;
}

Lines Router::chain(const std::string& section_name, const std::string& chain) const {
  Lines out;
  for (const auto& l : section(section_name))
    if (l.starts_with("-A " + chain + " ") || l.starts_with("-I " + chain + " ")) out.push_back(l);
  return out;
}

}  // namespace fwtest
