// Inside of the sandbox backend: the router lives in a directory, every
// effect on the system is recorded in $QUENLIT_ROOT/trace, and nothing
// outside the root is touched (docs/sandbox.md). One class, written in one
// file per concern:
//   system_sandbox.cpp  the small effects (log, clock, mounts, host name ...)
//   sandbox_paths.cpp   router paths under the root, and the trace
//   sandbox_proc.cpp    commands, fakes and the process table
//   sandbox_netif.cpp   interfaces and bridges of the modelled kernel
//   sandbox_net.cpp     the commands that change them (sandbox_net.h)
// Only these files include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/sys/backend.h"

namespace sys::detail {

class SandboxBackend final : public Backend {
 public:
  explicit SandboxBackend(std::string root);

  bool sandboxed() const override { return true; }
  const std::string& root() const override { return root_; }

  // Router paths are taken under the root as in a chroot: ".." never
  // climbs above it, and a symbolic link on the way is followed with an
  // absolute target taken under the root too, so no effect ever leaves it.
  std::string host_path(std::string_view path) const override { return resolve(path, true); }
  std::string host_entry(std::string_view path) const override { return resolve(path, false); }

  bool write_kernel(std::string_view path, std::string_view value) override;
  int run(const std::vector<std::string>& argv, const RunOptions& opt) override;
  int shell(std::string_view line, const RunOptions& opt) override;
  pid_t pidof(std::string_view name) override;
  bool process_named(pid_t pid, std::string_view name) override;
  int killall(std::string_view name, int sig) override;
  bool kill(pid_t pid, int sig) override;
  void log(std::string_view tag, std::string_view message) override;
  void sleep_ms(long ms) override;
  void wait_exit(pid_t pid, long ms) override;
  time_t now() override;
  bool set_clock(time_t t) override;
  bool mount(std::string_view source, std::string_view target, std::string_view fstype,
             unsigned long flags, std::string_view data) override;
  bool umount(std::string_view target) override;
  bool mknod(std::string_view path, mode_t mode, dev_t dev) override;
  bool set_hostname(std::string_view name) override;
  std::string resolve_ipv4(std::string_view name) override;
  bool set_console_loglevel(int level) override;
  bool chdir(std::string_view path) override;

  bool if_exists(std::string_view name) override;
  std::vector<std::string> if_list() override;
  std::optional<unsigned> if_flags(std::string_view name) override;
  bool if_set_flags(std::string_view name, unsigned flags) override;
  std::string if_addr(std::string_view name) override;
  std::string if_netmask(std::string_view name) override;
  bool if_set_addr(std::string_view name, std::string_view addr,
                   std::string_view mask) override;
  std::string if_dstaddr(std::string_view name) override;
  std::string if_hwaddr(std::string_view name) override;
  bool if_set_hwaddr(std::string_view name, std::string_view mac) override;
  bool if_set_mtu(std::string_view name, int mtu) override;
  bool br_add(std::string_view bridge) override;
  bool br_del(std::string_view bridge) override;
  bool br_add_port(std::string_view bridge, std::string_view port) override;
  bool br_del_port(std::string_view bridge, std::string_view port) override;

  // What the kernel would refuse: traced as "refused <kind> <object>:
  // <why>", and the call fails as it would on the router.
  bool refuse(std::string_view kind, std::string_view object, std::string_view why);

  void trace(std::string_view kind, std::string_view text) override;

 private:
  std::string resolve(std::string_view path, bool follow_last) const;
  // Reads a file of the root without going through the seam (the
  // constructor runs before the backend is installed).
  std::optional<std::string> read_root(const char* rel) const;
  std::string iffile(std::string_view name, const char* file);
  // The fake under the root's /bin that stands for the command, "" when none.
  std::string fake_of(const std::vector<std::string>& argv) const;
  int run_fake(const std::string& fake, const std::vector<std::string>& argv,
               const RunOptions& opt);

  std::string root_;
  // Directories under the root's /proc already found to be no link.
  mutable std::unordered_set<std::string> kernel_dirs_;
};

// The first line of a file's content.
inline std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

inline std::string strip_newlines(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace sys::detail
