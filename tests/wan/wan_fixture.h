// What the WAN tests share: a board with its WAN port, factory settings,
// a DHCP event run through the event link, and the effects that matter.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"

namespace want {

using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// eth1 is the WAN port, the factory settings with the given changes.
inline void board(const qntest::Sandbox& sb, const pppt::Settings& extra = {}) {
  sb.add_iface("eth1", "02:00:5e:10:00:02");
  sb.add_iface("br0", "02:00:5e:10:00:01");
  sb.write("/proc/uptime", "1000.25 2000.50\n");
  pppt::settings(sb, {{"wan_ifname", "eth1"}, {"wan_proto", "dhcp"}, {"et0macaddr", "02:00:5E:10:00:10"}},
                 extra);
}

inline const Env kLease = {{"interface", "eth1"},     {"ip", "198.51.100.20"},
                           {"subnet", "255.255.255.0"}, {"router", "198.51.100.1"},
                           {"dns", "192.0.2.53 192.0.2.54"}, {"domain", "isp.example"},
                           {"lease", "3600"}};

// The client's event script as the client runs it: the link /tmp/udhcpc.
inline qntest::Result dhcp_event(const qntest::Sandbox& sb, const std::string& event,
                                 const Env& env = kLease) {
  return sb.run("/tmp/udhcpc", {event}, env);
}

// Trace lines of these kinds that are not the firewall's module loads.
inline Lines lines_of(const qntest::Sandbox& sb, std::initializer_list<std::string_view> kinds) {
  Lines out;
  for (auto& l : sb.trace_lines(kinds))
    if (!l.starts_with("exec insmod") && !l.starts_with("exec rmmod")) out.push_back(l);
  return out;
}

// Commands of one program, in order.
inline Lines runs_of(const qntest::Sandbox& sb, const std::string& prog) {
  Lines out;
  for (auto& l : sb.trace_lines({"exec"}))
    if (l.starts_with("exec " + prog + " ")) out.push_back(l);
  return out;
}

}  // namespace want
