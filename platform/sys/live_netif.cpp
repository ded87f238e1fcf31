// The live backend's interface and bridge operations, through the
// kernel's interface ioctls.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/sys/live_backend.h"

namespace sys::detail {
namespace {

// A socket for interface ioctls, closed on scope exit.
struct IfSock {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  IfSock() = default;
  IfSock(const IfSock&) = delete;
  IfSock& operator=(const IfSock&) = delete;
  ~IfSock() {
    if (fd >= 0) ::close(fd);
  }
};

ifreq make_ifreq(std::string_view name) {
  ifreq r{};
  std::memcpy(r.ifr_name, name.data(), std::min(name.size(), sizeof r.ifr_name - 1));
  return r;
}

bool ioctl_ok(unsigned long req, ifreq& r) {
  IfSock s;
  return s.fd >= 0 && ::ioctl(s.fd, req, &r) == 0;
}

std::string get_inaddr(std::string_view name, unsigned long req) {
  ifreq r = make_ifreq(name);
  r.ifr_addr.sa_family = AF_INET;
  if (!ioctl_ok(req, r)) return {};
  char buf[INET_ADDRSTRLEN];
  const auto* sin = reinterpret_cast<const sockaddr_in*>(&r.ifr_addr);
  return ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr ? std::string(buf)
                                                                           : std::string();
}

bool set_inaddr(std::string_view name, unsigned long req, std::string_view addr) {
  ifreq r = make_ifreq(name);
  auto* sin = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  sin->sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(addr).c_str(), &sin->sin_addr) != 1) return false;
  return ioctl_ok(req, r);
}

bool bridge_ioctl(unsigned long req, std::string_view bridge) {
  char name[IFNAMSIZ] = {};
  std::memcpy(name, bridge.data(), std::min(bridge.size(), sizeof name - 1));
  IfSock s;
  return s.fd >= 0 && ::ioctl(s.fd, req, name) == 0;
}

bool port_ioctl(unsigned long req, std::string_view bridge, std::string_view port) {
  unsigned index = ::if_nametoindex(std::string(port).c_str());
  if (index == 0) return false;
  ifreq r = make_ifreq(bridge);
  r.ifr_ifindex = static_cast<int>(index);
  return ioctl_ok(req, r);
}

}  // namespace

bool LiveBackend::if_exists(std::string_view name) {
  return sys::is_dir(fmt::format("/sys/class/net/{}", name));
}

std::vector<std::string> LiveBackend::if_list() {
  std::vector<std::string> out;
  if (auto names = sys::list_dir("/sys/class/net")) {
    for (auto& n : *names)
      if (n != "." && n != "..") out.push_back(n);
  }
  return out;
}

std::optional<unsigned> LiveBackend::if_flags(std::string_view name) {
  ifreq r = make_ifreq(name);
  if (!ioctl_ok(SIOCGIFFLAGS, r)) return std::nullopt;
  return static_cast<unsigned short>(r.ifr_flags);
}

bool LiveBackend::if_set_flags(std::string_view name, unsigned flags) {
  ifreq r = make_ifreq(name);
  r.ifr_flags = static_cast<short>(flags);
  return ioctl_ok(SIOCSIFFLAGS, r);
}

std::string LiveBackend::if_addr(std::string_view name) { return get_inaddr(name, SIOCGIFADDR); }
std::string LiveBackend::if_netmask(std::string_view name) {
  return get_inaddr(name, SIOCGIFNETMASK);
}

bool LiveBackend::if_set_addr(std::string_view name, std::string_view addr,
                              std::string_view mask) {
  bool ok = true;
  if (!addr.empty()) ok = set_inaddr(name, SIOCSIFADDR, addr);
  if (!mask.empty()) ok = set_inaddr(name, SIOCSIFNETMASK, mask) && ok;
  return ok;
}

std::string LiveBackend::if_dstaddr(std::string_view name) {
  return get_inaddr(name, SIOCGIFDSTADDR);
}

std::string LiveBackend::if_hwaddr(std::string_view name) {
  ifreq r = make_ifreq(name);
  if (!ioctl_ok(SIOCGIFHWADDR, r)) return {};
  const auto* a = reinterpret_cast<const unsigned char*>(r.ifr_hwaddr.sa_data);
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[0], a[1], a[2], a[3], a[4],
                     a[5]);
}

bool LiveBackend::if_set_hwaddr(std::string_view name, std::string_view mac) {
  unsigned v[6];
  std::string m(mac);
  if (std::sscanf(m.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5]) != 6)
    return false;
  ifreq r = make_ifreq(name);
  r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  for (int i = 0; i < 6; ++i) r.ifr_hwaddr.sa_data[i] = static_cast<char>(v[i]);
  return ioctl_ok(SIOCSIFHWADDR, r);
}

bool LiveBackend::if_set_mtu(std::string_view name, int mtu) {
  ifreq r = make_ifreq(name);
  r.ifr_mtu = mtu;
  return ioctl_ok(SIOCSIFMTU, r);
}

bool LiveBackend::br_add(std::string_view bridge) { return bridge_ioctl(SIOCBRADDBR, bridge); }
bool LiveBackend::br_del(std::string_view bridge) { return bridge_ioctl(SIOCBRDELBR, bridge); }
bool LiveBackend::br_add_port(std::string_view bridge, std::string_view port) {
  return port_ioctl(SIOCBRADDIF, bridge, port);
}
bool LiveBackend::br_del_port(std::string_view bridge, std::string_view port) {
  return port_ioctl(SIOCBRDELIF, bridge, port);
}

}  // namespace sys::detail
