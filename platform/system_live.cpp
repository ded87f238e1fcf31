// The live backend: acts on the real system.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "platform/backend.h"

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

// A zombie has ended; only its parent has not collected it yet (a daemon's
// launcher that this very process started and did not wait for). Counting
// it as running would make every stop wait out its whole bound.
bool is_zombie(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  auto stat = sys::read_file(path);
  if (!stat) return true;
  auto paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() || (*stat)[paren + 2] == 'Z';
}

bool name_matches(pid_t pid, std::string_view name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  auto comm = sys::read_file(path);
  if (comm) {
    std::string c = *comm;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    if (c == name) return true;
  }
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
  auto cmd = sys::read_file(path);
  if (!cmd || cmd->empty()) return false;
  std::string arg0 = cmd->substr(0, cmd->find('\0'));
  return sys::base_name(arg0) == name;
}

std::vector<pid_t> pids_of(std::string_view name) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    if (name_matches(static_cast<pid_t>(pid), name) && !is_zombie(static_cast<pid_t>(pid)))
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class LiveBackend final : public Backend {
 public:
  bool sandboxed() const override { return false; }
  const std::string& root() const override { return root_; }
  std::string host_path(std::string_view path) const override { return std::string(path); }
  std::string host_entry(std::string_view path) const override { return std::string(path); }

  bool write_kernel(std::string_view path, std::string_view value) override {
    int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
  }

  int run(const std::vector<std::string>& argv, const RunOptions& opt) override {
    return spawn_and_wait(argv[0], argv, opt, opt.redirect != nullptr ? opt.redirect : "");
  }

  int shell(std::string_view line, const RunOptions& opt) override {
    return spawn_and_wait("/bin/sh", {"/bin/sh", "-c", std::string(line)}, opt,
                          opt.redirect != nullptr ? opt.redirect : "");
  }

  pid_t pidof(std::string_view name) override {
    auto p = pids_of(name);
    return p.empty() ? -1 : p.front();
  }

  int killall(std::string_view name, int sig) override {
    int n = 0;
    for (pid_t p : pids_of(name))
      if (::kill(p, sig) == 0) ++n;
    return n;
  }

  bool kill(pid_t pid, int sig) override { return ::kill(pid, sig) == 0; }

  void log(std::string_view tag, std::string_view message) override {
    std::string t(tag);
    ::openlog(t.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(LOG_INFO, "%.*s", static_cast<int>(message.size()), message.data());
    ::closelog();
  }

  void sleep_ms(long ms) override {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  time_t now() override { return ::time(nullptr); }

  bool set_clock(time_t t) override {
    timeval tv{t, 0};
    return ::settimeofday(&tv, nullptr) == 0;
  }

  bool mount(std::string_view source, std::string_view target, std::string_view fstype,
             unsigned long flags, std::string_view data) override {
    std::string d(data);
    return ::mount(std::string(source).c_str(), std::string(target).c_str(),
                   std::string(fstype).c_str(), flags, d.empty() ? nullptr : d.c_str()) == 0;
  }

  bool umount(std::string_view target) override {
    return ::umount2(std::string(target).c_str(), MNT_DETACH) == 0;
  }

  bool mknod(std::string_view path, mode_t mode, dev_t dev) override {
    return ::mknod(std::string(path).c_str(), mode, dev) == 0;
  }

  bool set_hostname(std::string_view name) override {
    return ::sethostname(name.data(), name.size()) == 0;
  }

  bool chdir(std::string_view path) override { return ::chdir(std::string(path).c_str()) == 0; }

  std::string resolve_ipv4(std::string_view name) override {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
      return "";
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    std::string out = ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) ? buf : "";
    ::freeaddrinfo(res);
    return out;
  }

  bool set_console_loglevel(int level) override {
    return ::klogctl(8, nullptr, level) == 0;  // SYSLOG_ACTION_CONSOLE_LEVEL
  }

  bool if_exists(std::string_view name) override {
    return sys::is_dir(fmt::format("/sys/class/net/{}", name));
  }

  std::vector<std::string> if_list() override {
    std::vector<std::string> out;
    if (auto names = sys::list_dir("/sys/class/net")) {
      for (auto& n : *names)
        if (n != "." && n != "..") out.push_back(n);
    }
    return out;
  }

  std::optional<unsigned> if_flags(std::string_view name) override {
    ifreq r = make_ifreq(name);
    if (!ioctl_ok(SIOCGIFFLAGS, r)) return std::nullopt;
    return static_cast<unsigned short>(r.ifr_flags);
  }

  bool if_set_flags(std::string_view name, unsigned flags) override {
    ifreq r = make_ifreq(name);
    r.ifr_flags = static_cast<short>(flags);
    return ioctl_ok(SIOCSIFFLAGS, r);
  }

  std::string if_addr(std::string_view name) override { return get_inaddr(name, SIOCGIFADDR); }
  std::string if_netmask(std::string_view name) override {
    return get_inaddr(name, SIOCGIFNETMASK);
  }

  bool if_set_addr(std::string_view name, std::string_view addr,
                   std::string_view mask) override {
    bool ok = true;
    if (!addr.empty()) ok = set_inaddr(name, SIOCSIFADDR, addr);
    if (!mask.empty()) ok = set_inaddr(name, SIOCSIFNETMASK, mask) && ok;
    return ok;
  }

  std::string if_dstaddr(std::string_view name) override {
    return get_inaddr(name, SIOCGIFDSTADDR);
  }

  std::string if_hwaddr(std::string_view name) override {
    ifreq r = make_ifreq(name);
    if (!ioctl_ok(SIOCGIFHWADDR, r)) return {};
    const auto* a = reinterpret_cast<const unsigned char*>(r.ifr_hwaddr.sa_data);
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", a[0], a[1], a[2], a[3], a[4],
                       a[5]);
  }

  bool if_set_hwaddr(std::string_view name, std::string_view mac) override {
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

  bool if_set_mtu(std::string_view name, int mtu) override {
    ifreq r = make_ifreq(name);
    r.ifr_mtu = mtu;
    return ioctl_ok(SIOCSIFMTU, r);
  }

  bool br_add(std::string_view bridge) override { return bridge_ioctl(SIOCBRADDBR, bridge); }
  bool br_del(std::string_view bridge) override { return bridge_ioctl(SIOCBRDELBR, bridge); }
  bool br_add_port(std::string_view bridge, std::string_view port) override {
    return port_ioctl(SIOCBRADDIF, bridge, port);
  }
  bool br_del_port(std::string_view bridge, std::string_view port) override {
    return port_ioctl(SIOCBRDELIF, bridge, port);
  }

  void trace(std::string_view, std::string_view) override {}

 private:
  static bool bridge_ioctl(unsigned long req, std::string_view bridge) {
    char name[IFNAMSIZ] = {};
    std::memcpy(name, bridge.data(), std::min(bridge.size(), sizeof name - 1));
    IfSock s;
    return s.fd >= 0 && ::ioctl(s.fd, req, name) == 0;
  }

  static bool port_ioctl(unsigned long req, std::string_view bridge, std::string_view port) {
    unsigned index = ::if_nametoindex(std::string(port).c_str());
    if (index == 0) return false;
    ifreq r = make_ifreq(bridge);
    r.ifr_ifindex = static_cast<int>(index);
    return ioctl_ok(req, r);
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<Backend> make_live_backend() { return std::make_unique<LiveBackend>(); }

}  // namespace sys::detail
