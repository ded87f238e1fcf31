// The seam's front: backend choice, the calls handed to the backend, and
// the trace and quoting helpers. The file operations, the same in both
// backends, are in system_files.cpp; the process spawner both use is in
// system_spawn.cpp.
#include "platform/system.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sys/backend.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace sys {

namespace {

// Hands sys:: calls to one process-wide backend, picked on first use and kept in a static slot:
// the live system when QUENLIT_ROOT is unset, a sandbox when it names a directory. The wrappers
// screen interface names, empty argument lists and host name lengths before they dispatch, so a
// refused call returns its failure value without reaching either backend. The quoting and
// trace-line helpers only build strings.
std::unique_ptr<detail::Backend>& backend_slot() {
  static std::unique_ptr<detail::Backend> b;
  return b;
}

constexpr char kEmptyRootError[] =
    "QUENLIT_ROOT is set but empty: name the sandbox directory, or unset it to act on this "
    "system\n";

}  // namespace

// The environment is read only while the slot is empty, so a later change of QUENLIT_ROOT has no
// effect until reset_backend_for_tests clears it.
detail::Backend& detail::backend() {
  auto& b = backend_slot();
  if (!b) {
    const char* r = std::getenv("QUENLIT_ROOT");
    // Set but empty is most often a shell variable that was never set
    // ("QUENLIT_ROOT=$dir" with no $dir): taking it for "unset" would turn
    // a preview into a change of this machine. Nothing has been done yet.
    if (r != nullptr && *r == '\0') {
      // Written straight to stderr: sys::log would call backend() again with the slot still empty
      // and come back here without end.
      std::fputs(kEmptyRootError, stderr);
      std::exit(1);
    }
    if (r != nullptr) {
      // Trailing slashes go, so "/srv/box//" becomes "/srv/box" and a path appended to it gets a
      // single slash. A lone "/" is kept.
      std::string dir(r);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      b = detail::make_sandbox_backend(std::move(dir));
    } else {
      b = detail::make_live_backend();
    }
  }
  return *b;
}

using detail::backend;

// Destroys the backend, so a reference obtained from backend() earlier must not be used
// afterwards.
void reset_backend_for_tests() { backend_slot().reset(); }

bool sandboxed() { return backend().sandboxed(); }
const std::string& root() { return backend().root(); }
std::string host_path(std::string_view path) { return backend().host_path(path); }

bool write_kernel(std::string_view path, std::string_view value) {
  return backend().write_kernel(path, value);
}

int run(const std::vector<std::string>& argv, const RunOptions& opt) {
  // The live backend takes argv[0] as the program without looking, so an empty list has to stop
  // here.
  if (argv.empty()) return -1;
  return backend().run(argv, opt);
}
int shell(std::string_view line, const RunOptions& opt) { return backend().shell(line, opt); }
pid_t pidof(std::string_view name) { return backend().pidof(name); }
bool runs_as(pid_t pid, std::string_view name) { return backend().process_named(pid, name); }
int killall(std::string_view name, int sig) { return backend().killall(name, sig); }
bool kill(pid_t pid, int sig) { return backend().kill(pid, sig); }
// The real process id in the sandbox too; it does not go through the backend.
pid_t getpid() { return ::getpid(); }
// A value of a secret setting never reaches the log, whichever line would
// carry it.
void log(std::string_view tag, std::string_view message) {
  // Filtered ahead of the dispatch, so the live syslog and the sandbox's trace both get the same
  // text. The tag passes as given.
  backend().log(tag, nvram_hide_secrets(message));
}
void sleep_ms(long ms) { backend().sleep_ms(ms); }
void wait_exit(pid_t pid, long ms) { backend().wait_exit(pid, ms); }
time_t now() { return backend().now(); }
bool set_clock(time_t t) { return backend().set_clock(t); }
bool mount(std::string_view source, std::string_view target, std::string_view fstype,
           unsigned long flags, std::string_view data) {
  return backend().mount(source, target, fstype, flags, data);
}
bool umount(std::string_view target) { return backend().umount(target); }
bool mknod(std::string_view path, mode_t mode, dev_t dev) {
  return backend().mknod(path, mode, dev);
}
bool set_hostname(std::string_view name) { return backend().set_hostname(name); }
std::string resolve_ipv4(std::string_view name) {
  // 253 characters is the longest a DNS name can be in text form. The empty result is also what a
  // failed lookup gives.
  if (name.empty() || name.size() > 253) return "";
  return backend().resolve_ipv4(name);
}
bool set_console_loglevel(int level) { return backend().set_console_loglevel(level); }
bool chdir(std::string_view path) { return backend().chdir(path); }
bool set_env(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool if_exists(std::string_view name) {
  return val::kernel_ifname(name) && backend().if_exists(name);
}
std::vector<std::string> if_list() { return backend().if_list(); }
std::optional<unsigned> if_flags(std::string_view name) {
  if (!val::kernel_ifname(name)) return std::nullopt;
  return backend().if_flags(name);
}
bool if_set_flags(std::string_view name, unsigned flags) {
  return val::kernel_ifname(name) && backend().if_set_flags(name, flags);
}
namespace {
// An interface, or one of its address labels ("eth1:0", as ifconfig names
// an alias): the kernel takes either where an address is asked for.
bool addr_owner(std::string_view name) {
  // For "eth1:0" the colon is at 4: "eth1" must pass as an interface name and "0" as the label.
  // Without a colon the whole name is checked.
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return val::kernel_ifname(name);
  std::string_view alias = name.substr(colon + 1);
  // The kernel's limit of 15 characters holds for the whole label, not just the part before the
  // colon. "eth1:" fails on the empty alias, and "eth1:0:1" because the second colon is not
  // alphanumeric.
  return name.size() <= 15 && val::kernel_ifname(name.substr(0, colon)) && !alias.empty() &&
         std::all_of(alias.begin(), alias.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}
}  // namespace

std::string if_addr(std::string_view name) {
  return addr_owner(name) ? backend().if_addr(name) : std::string();
}
std::string if_netmask(std::string_view name) {
  return addr_owner(name) ? backend().if_netmask(name) : std::string();
}
bool if_set_addr(std::string_view name, std::string_view addr, std::string_view mask) {
  return val::kernel_ifname(name) && backend().if_set_addr(name, addr, mask);
}
std::string if_dstaddr(std::string_view name) {
  return val::kernel_ifname(name) ? backend().if_dstaddr(name) : std::string();
}

std::string if_hwaddr(std::string_view name) {
  return val::kernel_ifname(name) ? backend().if_hwaddr(name) : std::string();
}
bool if_set_hwaddr(std::string_view name, std::string_view mac) {
  return val::kernel_ifname(name) && backend().if_set_hwaddr(name, mac);
}
bool if_set_mtu(std::string_view name, int mtu) {
  return val::kernel_ifname(name) && backend().if_set_mtu(name, mtu);
}

bool br_add(std::string_view bridge) {
  return val::kernel_ifname(bridge) && backend().br_add(bridge);
}
bool br_del(std::string_view bridge) {
  return val::kernel_ifname(bridge) && backend().br_del(bridge);
}
bool br_add_port(std::string_view bridge, std::string_view port) {
  return val::kernel_ifname(bridge) && val::kernel_ifname(port) &&
         backend().br_add_port(bridge, port);
}
bool br_del_port(std::string_view bridge, std::string_view port) {
  return val::kernel_ifname(bridge) && val::kernel_ifname(port) &&
         backend().br_del_port(bridge, port);
}

void trace(std::string_view kind, std::string_view text) { backend().trace(kind, text); }

// Keeps a record on one line: a line break in the text becomes a backslash and a letter. Other
// characters, backslashes included, pass unchanged.
std::string trace_line(std::string_view kind, std::string_view text) {
  std::string out(kind);
  out.reserve(kind.size() + 1 + text.size());
  out += ' ';
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string shell_quote(std::string_view word) {
  static constexpr std::string_view safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  // The empty word needs its own test: the search finds nothing unsafe in it, and returned bare it
  // would vanish from the command line. It comes out as two single quotes.
  if (!word.empty() && word.find_first_not_of(safe) == std::string_view::npos)
    return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// The result is a view into `path` and lives no longer than its characters do. "/usr/sbin/httpd"
// gives "httpd"; a path ending in a slash gives an empty name.
std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_quoted(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& w : argv) {
    // An empty `out` can only mean the first word, since shell_quote returns at least two
    // characters for an empty one.
    if (!out.empty()) out += ' ';
    out += shell_quote(w);
  }
  return out;
}

namespace detail {

std::string signal_name(int sig) {
  // The abbreviation comes without its SIG prefix, 15 giving "TERM". A number with no name gives
  // null and is shown in decimal.
  const char* n = ::sigabbrev_np(sig);
  return n != nullptr ? std::string(n) : std::to_string(sig);
}

}  // namespace detail
}  // namespace sys
