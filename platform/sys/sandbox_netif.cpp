// The sandbox backend's interfaces and bridges: the modelled kernel keeps
// each interface as a directory under /sys/class/net, as the real one
// shows it, and refuses what the kernel refuses.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/sandbox_backend.h"
#include "platform/values.h"

namespace sys::detail {
namespace {

// Keeps the modelled interfaces as plain files, one directory for each name, so that a getter
// reads back what a setter left there. A setter traces the request first and then checks it, so a
// failed attempt is on the trace too. A bridge is an interface whose directory also holds bridge
// and brif. Membership is kept at both ends, as brif/PORT under the bridge and brport under the
// port, and the two must be made and removed together.
std::string ifdir(std::string_view name) { return fmt::format("/sys/class/net/{}", name); }

}  // namespace

// A missing file and an empty first line both come back as "", so callers cannot tell an unset
// value from a blank one.
std::string SandboxBackend::iffile(std::string_view name, const char* file) {
  auto f = sys::read_file(ifdir(name) + "/" + file);
  return f ? first_line(*f) : std::string();
}

bool SandboxBackend::if_exists(std::string_view name) { return sys::is_dir(ifdir(name)); }

std::vector<std::string> SandboxBackend::if_list() {
  std::vector<std::string> out;
  if (auto names = sys::list_dir("/sys/class/net")) {
    // Plain files that sit beside the interfaces, such as the kernel's bonding_masters, are left
    // out.
    for (auto& n : *names)
      if (n != "." && n != ".." && sys::is_dir(ifdir(n))) out.push_back(n);
  }
  return out;
}

// No value means no such interface; an interface without a flags file counts as having no flags
// set. Base 16 accepts the 0x prefix that if_set_flags writes, so "0x1002" reads as 4098.
std::optional<unsigned> SandboxBackend::if_flags(std::string_view name) {
  if (!if_exists(name)) return std::nullopt;
  auto f = sys::read_file(ifdir(name) + "/flags");
  if (!f) return 0u;
  return static_cast<unsigned>(std::strtoul(f->c_str(), nullptr, 16));
}

bool SandboxBackend::if_set_flags(std::string_view name, unsigned flags) {
  trace("ifflags", fmt::format("{} {:#x}", name, flags));
  if (!if_exists(name)) return false;
  // The state follows the up bit alone, with no notion of a carrier. Only the flags write below
  // decides the result.
  sys::write_file(ifdir(name) + "/operstate", (flags & IFUP) != 0 ? "up\n" : "down\n");
  return sys::write_file(ifdir(name) + "/flags", fmt::format("{:#x}\n", flags));
}

// Address labels (eth1:0) are not modelled, as ifconfig's aliases are not:
// they have no address.
std::string SandboxBackend::if_addr(std::string_view name) {
  return name.find(':') != std::string_view::npos ? std::string() : iffile(name, "ipaddr");
}
std::string SandboxBackend::if_netmask(std::string_view name) {
  return name.find(':') != std::string_view::npos ? std::string() : iffile(name, "netmask");
}

// An empty address or mask leaves the stored one as it was. Both are checked before either is
// written, so a bad mask does not leave a new address behind.
bool SandboxBackend::if_set_addr(std::string_view name, std::string_view addr,
                                 std::string_view mask) {
  trace("ifaddr", join_quoted({std::string(name), std::string(addr), std::string(mask)}));
  if (!if_exists(name)) return refuse("ifaddr", name, "no such interface");
  // The kernel takes a dotted quad and a contiguous mask, nothing else.
  if (!addr.empty() && !val::ipv4(addr)) return refuse("ifaddr", name, "not an IPv4 address");
  if (!mask.empty() && !val::netmask(mask)) return refuse("ifaddr", name, "not a netmask");
  if (!addr.empty()) sys::write_file(ifdir(name) + "/ipaddr", std::string(addr) + "\n");
  if (!mask.empty()) sys::write_file(ifdir(name) + "/netmask", std::string(mask) + "\n");
  return true;
}

std::string SandboxBackend::if_dstaddr(std::string_view name) { return iffile(name, "dstaddr"); }
std::string SandboxBackend::if_hwaddr(std::string_view name) { return iffile(name, "address"); }

bool SandboxBackend::if_set_hwaddr(std::string_view name, std::string_view mac) {
  trace("ifhwaddr", fmt::format("{} {}", name, shell_quote(mac)));
  if (!if_exists(name)) return false;
  return sys::write_file(ifdir(name) + "/address", std::string(mac) + "\n");
}

bool SandboxBackend::if_set_mtu(std::string_view name, int mtu) {
  trace("ifmtu", fmt::format("{} {}", name, mtu));
  if (!if_exists(name)) return false;
  return sys::write_file(ifdir(name) + "/mtu", fmt::format("{}\n", mtu));
}

// The kernel's refusals are kept (an existing name, deleting a bridge
// that is up, a port already in a bridge), so a wrong order shows.
bool SandboxBackend::br_add(std::string_view bridge) {
  trace("bridge", fmt::format("add {}", bridge));
  if (if_exists(bridge)) return refuse("bridge", bridge, "the name exists");
  std::string d = ifdir(bridge);
  sys::mkdir_p(d + "/bridge");
  sys::mkdir_p(d + "/brif");
  // The up bit is clear in this value, so a new bridge starts down and br_del accepts it until
  // if_set_flags raises it.
  sys::write_file(d + "/flags", "0x1002\n");
  return sys::write_file(d + "/mtu", "1500\n");
}

bool SandboxBackend::br_del(std::string_view bridge) {
  trace("bridge", fmt::format("del {}", bridge));
  if (!sys::is_dir(ifdir(bridge) + "/bridge")) return refuse("bridge", bridge, "not a bridge");
  if (auto f = if_flags(bridge); f && (*f & IFUP) != 0)
    return refuse("bridge", bridge, "it is up");
  // The ports outlive the bridge, so their brport marks go first, while brif still names them. A
  // mark left behind would make br_add_port refuse that port for its next bridge.
  if (auto ports = sys::list_dir(ifdir(bridge) + "/brif")) {
    for (const auto& p : *ports)
      if (p != "." && p != "..") sys::remove_tree(ifdir(p) + "/brport");
  }
  return sys::remove_tree(ifdir(bridge));
}

// Like the kernel, a bridge without an address of its own takes the
// address of its first port.
bool SandboxBackend::br_add_port(std::string_view bridge, std::string_view port) {
  trace("bridge", fmt::format("addif {} {}", bridge, port));
  if (!sys::is_dir(ifdir(bridge) + "/bridge")) return refuse("bridge", bridge, "not a bridge");
  if (!if_exists(port)) return refuse("bridge", port, "no such interface");
  if (bridge == port) return refuse("bridge", port, "a bridge cannot be its own port");
  if (sys::is_dir(ifdir(port) + "/brport"))
    return refuse("bridge", port, "already a port of a bridge");
  sys::mkdir_p(ifdir(port) + "/brport");
  sys::write_file(ifdir(port) + "/brport/bridge", std::string(bridge) + "\n");
  // With no address on br0, adding eth0 copies eth0's; adding eth1 afterwards finds one and leaves
  // it.
  if (iffile(bridge, "address").empty()) {
    std::string mac = iffile(port, "address");
    if (!mac.empty()) sys::write_file(ifdir(bridge) + "/address", mac + "\n");
  }
  return sys::mkdir_p(fmt::format("{}/brif/{}", ifdir(bridge), port));
}

// Looks for the port under this bridge's own brif, so a port of another bridge is refused. An
// address the bridge took from the port stays.
bool SandboxBackend::br_del_port(std::string_view bridge, std::string_view port) {
  trace("bridge", fmt::format("delif {} {}", bridge, port));
  std::string link = fmt::format("{}/brif/{}", ifdir(bridge), port);
  if (!sys::is_dir(link)) return refuse("bridge", port, "not a port of " + std::string(bridge));
  sys::remove_tree(ifdir(port) + "/brport");
  return sys::remove_tree(link);
}

}  // namespace sys::detail
