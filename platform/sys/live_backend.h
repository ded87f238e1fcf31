// Inside of the live backend, which acts on the real system. One class,
// written in one file per concern:
//   system_live.cpp  commands, signals, the log, clock, mounts, host name ...
//   live_proc.cpp    process lookup by name
//   live_netif.cpp   interface and bridge operations (ioctls)
// Only these files include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/backend.h"

namespace sys::detail {

class LiveBackend final : public Backend {
 public:
  bool sandboxed() const override { return false; }
  const std::string& root() const override { return root_; }
  std::string host_path(std::string_view path) const override { return std::string(path); }
  std::string host_entry(std::string_view path) const override { return std::string(path); }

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

  void trace(std::string_view, std::string_view) override {}

 private:
  std::string root_;
};

}  // namespace sys::detail
