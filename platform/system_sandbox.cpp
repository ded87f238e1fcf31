// The sandbox backend: the router lives in a directory, every effect on the
// system is recorded in $QUENLIT_ROOT/trace, and nothing outside the root
// is touched. docs/sandbox.md describes the trace kinds and the fixtures.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/backend.h"
#include "platform/sandbox_net.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace sys::detail {
namespace {

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string strip_newlines(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

bool ends_process(int sig) {
  return sig == SIGTERM || sig == SIGKILL || sig == SIGINT || sig == SIGQUIT;
}

class SandboxBackend final : public Backend {
 public:
  explicit SandboxBackend(std::string root) : root_(std::move(root)) {
    if (auto tz = read_root("/fixture/tz")) ::setenv("TZ", first_line(*tz).c_str(), 1);
  }

  bool sandboxed() const override { return true; }
  const std::string& root() const override { return root_; }

  // Router paths are taken under the root as in a chroot: ".." never
  // climbs above it, and a symbolic link on the way is followed with an
  // absolute target taken under the root too, so no effect ever leaves it.
  std::string host_path(std::string_view path) const override { return resolve(path, true); }
  std::string host_entry(std::string_view path) const override { return resolve(path, false); }

  bool write_kernel(std::string_view path, std::string_view value) override {
    trace("write", fmt::format("{} {}", path, value));
    std::string p(path);
    auto slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0) sys::mkdir_p(p.substr(0, slash));
    return sys::write_file(p, value);
  }

  int run(const std::vector<std::string>& argv, const RunOptions& opt) override {
    if (!opt.trace_silent) {
      if (opt.secret_arg > 0 && opt.secret_arg < argv.size()) {
        std::vector<std::string> shown(argv);
        shown[opt.secret_arg] = "<hidden>";
        trace("exec", join_quoted(shown));
      } else {
        trace("exec", join_quoted(argv));
      }
    }
    // A command that changes the network changes the modelled kernel
    // too; a fake of the same name, when there is one, still runs.
    int modelled = opt.trace_silent ? -1 : model_net_command(argv);
    int r = run_fake(argv, opt);
    return modelled > 0 && r == 0 ? modelled : r;
  }

  int shell(std::string_view line, const RunOptions& opt) override {
    if (!opt.trace_silent) trace("shell", line);
    return 0;
  }

  pid_t pidof(std::string_view name) override {
    auto f = proc_file(name);
    if (f.empty()) return -1;
    auto content = sys::read_file(f);
    if (!content) return -1;
    long pid = std::strtol(first_line(*content).c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 1;
  }

  int killall(std::string_view name, int sig) override {
    trace("kill", fmt::format("{} {}", signal_name(sig), name));
    auto f = proc_file(name);
    if (f.empty() || !sys::exists(f)) return 0;
    deliver(f, sig);
    return 1;
  }

  bool kill(pid_t pid, int sig) override {
    trace("kill", fmt::format("{} {}", signal_name(sig), pid));
    auto names = sys::list_dir("/proc-table");
    if (!names) return false;
    for (const auto& n : *names) {
      if (n == "." || n == "..") continue;
      std::string f = "/proc-table/" + n;
      auto content = sys::read_file(f);
      if (content && std::strtol(first_line(*content).c_str(), nullptr, 10) == pid) {
        deliver(f, sig);
        return true;
      }
    }
    return false;
  }

  void log(std::string_view tag, std::string_view message) override {
    trace("log", fmt::format("{}: {}", tag, strip_newlines(message)));
  }

  void sleep_ms(long ms) override { trace("sleep", std::to_string(ms)); }

  time_t now() override {
    if (auto c = read_root("/fixture/clock")) {
      char* end = nullptr;
      long long t = std::strtoll(c->c_str(), &end, 10);
      if (end != c->c_str()) return static_cast<time_t>(t);
    }
    return ::time(nullptr);
  }

  bool set_clock(time_t t) override {
    trace("clock", std::to_string(static_cast<long long>(t)));
    return true;
  }

  bool mount(std::string_view source, std::string_view target, std::string_view fstype,
             unsigned long flags, std::string_view data) override {
    trace("mount", join_quoted({std::string(source), std::string(target), std::string(fstype),
                                fmt::format("{:#x}", flags), std::string(data)}));
    return true;
  }

  bool umount(std::string_view target) override {
    trace("umount", shell_quote(target));
    return true;
  }

  bool mknod(std::string_view path, mode_t mode, dev_t dev) override {
    trace("mknod", fmt::format("{} {:o} {} {}", shell_quote(path), mode, major(dev), minor(dev)));
    // A plain file stands for the node, so later existence checks see it.
    return sys::write_file(path, "", mode & 0777);
  }

  bool set_hostname(std::string_view name) override {
    trace("hostname", shell_quote(name));
    sys::mkdir_p("/proc/sys/kernel");
    return sys::write_file("/proc/sys/kernel/hostname", std::string(name) + "\n");
  }

  std::string resolve_ipv4(std::string_view name) override {
    trace("resolve", shell_quote(name));
    auto hosts = sys::read_file("/fixture/hosts");
    if (!hosts) return "";
    for (auto line : split_lines(*hosts)) {
      auto words = foreach_words(line);
      if (words.size() < 2) continue;
      for (size_t i = 1; i < words.size(); ++i)
        if (words[i] == name) return words[0];
    }
    return "";
  }

  bool set_console_loglevel(int level) override {
    trace("loglevel", std::to_string(level));
    return true;
  }

  // The directory under the root, so a fake started afterwards runs there.
  bool chdir(std::string_view path) override {
    trace("chdir", path);
    return ::chdir(host_path(path).c_str()) == 0;
  }

  bool if_exists(std::string_view name) override { return sys::is_dir(ifdir(name)); }

  std::vector<std::string> if_list() override {
    std::vector<std::string> out;
    if (auto names = sys::list_dir("/sys/class/net")) {
      for (auto& n : *names)
        if (n != "." && n != ".." && sys::is_dir(ifdir(n))) out.push_back(n);
    }
    return out;
  }

  std::optional<unsigned> if_flags(std::string_view name) override {
    if (!if_exists(name)) return std::nullopt;
    auto f = sys::read_file(ifdir(name) + "/flags");
    if (!f) return 0u;
    return static_cast<unsigned>(std::strtoul(f->c_str(), nullptr, 16));
  }

  bool if_set_flags(std::string_view name, unsigned flags) override {
    trace("ifflags", fmt::format("{} {:#x}", name, flags));
    if (!if_exists(name)) return false;
    sys::write_file(ifdir(name) + "/operstate", (flags & IFUP) != 0 ? "up\n" : "down\n");
    return sys::write_file(ifdir(name) + "/flags", fmt::format("{:#x}\n", flags));
  }

  std::string if_addr(std::string_view name) override { return iffile(name, "ipaddr"); }
  std::string if_netmask(std::string_view name) override { return iffile(name, "netmask"); }

  bool if_set_addr(std::string_view name, std::string_view addr,
                   std::string_view mask) override {
    trace("ifaddr", join_quoted({std::string(name), std::string(addr), std::string(mask)}));
    if (!if_exists(name)) return refuse("ifaddr", name, "no such interface");
    // The kernel takes a dotted quad and a contiguous mask, nothing else.
    if (!addr.empty() && !val::ipv4(addr)) return refuse("ifaddr", name, "not an IPv4 address");
    if (!mask.empty() && !val::netmask(mask)) return refuse("ifaddr", name, "not a netmask");
    if (!addr.empty()) sys::write_file(ifdir(name) + "/ipaddr", std::string(addr) + "\n");
    if (!mask.empty()) sys::write_file(ifdir(name) + "/netmask", std::string(mask) + "\n");
    return true;
  }

  std::string if_dstaddr(std::string_view name) override { return iffile(name, "dstaddr"); }
  std::string if_hwaddr(std::string_view name) override { return iffile(name, "address"); }


  bool if_set_hwaddr(std::string_view name, std::string_view mac) override {
    trace("ifhwaddr", fmt::format("{} {}", name, shell_quote(mac)));
    if (!if_exists(name)) return false;
    return sys::write_file(ifdir(name) + "/address", std::string(mac) + "\n");
  }

  bool if_set_mtu(std::string_view name, int mtu) override {
    trace("ifmtu", fmt::format("{} {}", name, mtu));
    if (!if_exists(name)) return false;
    return sys::write_file(ifdir(name) + "/mtu", fmt::format("{}\n", mtu));
  }

  // The kernel's refusals are kept (an existing name, deleting a bridge
  // that is up, a port already in a bridge), so a wrong order shows.
  bool br_add(std::string_view bridge) override {
    trace("bridge", fmt::format("add {}", bridge));
    if (if_exists(bridge)) return refuse("bridge", bridge, "the name exists");
    std::string d = ifdir(bridge);
    sys::mkdir_p(d + "/bridge");
    sys::mkdir_p(d + "/brif");
    sys::write_file(d + "/flags", "0x1002\n");
    return sys::write_file(d + "/mtu", "1500\n");
  }

  bool br_del(std::string_view bridge) override {
    trace("bridge", fmt::format("del {}", bridge));
    if (!sys::is_dir(ifdir(bridge) + "/bridge")) return refuse("bridge", bridge, "not a bridge");
    if (auto f = if_flags(bridge); f && (*f & IFUP) != 0)
      return refuse("bridge", bridge, "it is up");
    if (auto ports = sys::list_dir(ifdir(bridge) + "/brif")) {
      for (const auto& p : *ports)
        if (p != "." && p != "..") sys::remove_tree(ifdir(p) + "/brport");
    }
    return sys::remove_tree(ifdir(bridge));
  }

  // Like the kernel, a bridge without an address of its own takes the
  // address of its first port.
  bool br_add_port(std::string_view bridge, std::string_view port) override {
    trace("bridge", fmt::format("addif {} {}", bridge, port));
    if (!sys::is_dir(ifdir(bridge) + "/bridge")) return refuse("bridge", bridge, "not a bridge");
    if (!if_exists(port)) return refuse("bridge", port, "no such interface");
    if (bridge == port) return refuse("bridge", port, "a bridge cannot be its own port");
    if (sys::is_dir(ifdir(port) + "/brport"))
      return refuse("bridge", port, "already a port of a bridge");
    sys::mkdir_p(ifdir(port) + "/brport");
    sys::write_file(ifdir(port) + "/brport/bridge", std::string(bridge) + "\n");
    if (iffile(bridge, "address").empty()) {
      std::string mac = iffile(port, "address");
      if (!mac.empty()) sys::write_file(ifdir(bridge) + "/address", mac + "\n");
    }
    return sys::mkdir_p(fmt::format("{}/brif/{}", ifdir(bridge), port));
  }

  bool br_del_port(std::string_view bridge, std::string_view port) override {
    trace("bridge", fmt::format("delif {} {}", bridge, port));
    std::string link = fmt::format("{}/brif/{}", ifdir(bridge), port);
    if (!sys::is_dir(link)) return refuse("bridge", port, "not a port of " + std::string(bridge));
    sys::remove_tree(ifdir(port) + "/brport");
    return sys::remove_tree(link);
  }

  // What the kernel would refuse: traced as "refused <kind> <object>:
  // <why>", and the call fails as it would on the router.
  bool refuse(std::string_view kind, std::string_view object, std::string_view why) {
    trace("refused", fmt::format("{} {}: {}", kind, shell_quote(object), why));
    return false;
  }

  void trace(std::string_view kind, std::string_view text) override {
    if (sandbox_quiet && kind != "refused") return;
    std::string line = trace_line(kind, text) + "\n";
    std::string path = root_ + "/trace";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per line: lines of processes running at once never mix.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
  }

 private:
  static void push_parts(std::string_view path, std::vector<std::string>& todo) {
    // Pushed in reverse, so the first component is taken first.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      std::string_view p = path.substr(i, j - i);
      if (!p.empty() && p != ".") parts.emplace_back(p);
      i = j + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  }

  std::string resolve(std::string_view path, bool follow_last) const {
    if (path.empty() || path.front() != '/') return std::string(path);
    constexpr int kMaxLinks = 40;  // as the kernel: more is a loop
    std::vector<std::string> todo;
    push_parts(path, todo);
    std::vector<std::string> done;
    std::string host = root_;
    int links = 0;
    while (!todo.empty()) {
      std::string p = std::move(todo.back());
      todo.pop_back();
      if (p == "..") {
        if (!done.empty()) {
          host.resize(host.size() - done.back().size() - 1);
          done.pop_back();
        }
        continue;
      }
      std::string next = host;
      next += '/';
      next += p;
      struct stat st {};
      if ((follow_last || !todo.empty()) && ::lstat(next.c_str(), &st) == 0 &&
          S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return {};
        char buf[4096];
        ssize_t n = ::readlink(next.c_str(), buf, sizeof buf);
        if (n < 0) return {};
        std::string_view target(buf, static_cast<size_t>(n));
        if (!target.empty() && target.front() == '/') {
          done.clear();
          host = root_;
        }
        push_parts(target, todo);
        continue;
      }
      host = std::move(next);
      done.push_back(std::move(p));
    }
    if (done.empty()) host += '/';
    return host;
  }

  // Reads a file of the root without going through the seam (the
  // constructor runs before the backend is installed).
  std::optional<std::string> read_root(const char* rel) const {
    std::string path = root_ + rel;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }

  static std::string ifdir(std::string_view name) {
    return fmt::format("/sys/class/net/{}", name);
  }

  std::string iffile(std::string_view name, const char* file) {
    auto f = sys::read_file(ifdir(name) + "/" + file);
    return f ? first_line(*f) : std::string();
  }

  static std::string proc_file(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
      return {};
    return fmt::format("/proc-table/{}", name);
  }

  static void deliver(const std::string& file, int sig) {
    if (!ends_process(sig)) return;
    if (sig == SIGTERM) {
      auto content = sys::read_file(file);
      if (content) {
        auto nl = content->find('\n');
        if (nl != std::string::npos &&
            strip_newlines(std::string_view(*content).substr(nl + 1)).rfind("ignore TERM", 0) == 0)
          return;
      }
    }
    sys::remove(file);
  }

  int run_fake(const std::vector<std::string>& argv, const RunOptions& opt) {
    std::string base(sys::base_name(argv[0]));
    if (base.empty() || base == "." || base == "..") return 0;
    std::string fake = root_ + "/bin/" + base;
    if (::access(fake.c_str(), X_OK) != 0) return 0;
    std::string redirect;
    if (opt.redirect != nullptr) {
      std::string r = opt.redirect;
      std::string prefix = r.rfind(">>", 0) == 0 ? ">>" : (r.rfind('>', 0) == 0 ? ">" : "");
      std::string path = r.substr(prefix.size());
      while (!path.empty() && path.front() == ' ') path.erase(0, 1);
      // The null device is the one thing a root need not hold.
      redirect = (prefix.empty() ? ">" : prefix) + (path == "/dev/null" ? path : host_path(path));
    }
    return spawn_and_wait(fake, argv, opt, redirect);
  }

  std::string root_;
};

}  // namespace

std::unique_ptr<Backend> make_sandbox_backend(std::string root) {
  return std::make_unique<SandboxBackend>(std::move(root));
}

}  // namespace sys::detail
