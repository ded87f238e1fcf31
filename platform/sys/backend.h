// Inside of the seam: what differs between the live system and the sandbox.
// File operations are the same in both (only the path mapping differs) and
// live in system_files.cpp; everything with an effect outside the file tree
// is a virtual here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace sys::detail {

class Backend {
 public:
  Backend() = default;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  virtual ~Backend() = default;

  virtual bool sandboxed() const = 0;
  virtual const std::string& root() const = 0;
  // Where a router path lives on the host, every symbolic link on the way
  // followed as the router would follow it; "" when it cannot be resolved.
  virtual std::string host_path(std::string_view path) const = 0;
  // The same, except that a link in the last component is not followed:
  // the host path of the directory entry itself.
  virtual std::string host_entry(std::string_view path) const = 0;

  virtual bool write_kernel(std::string_view path, std::string_view value) = 0;
  virtual int run(const std::vector<std::string>& argv, const RunOptions& opt) = 0;
  virtual int shell(std::string_view line, const RunOptions& opt) = 0;
  virtual pid_t pidof(std::string_view name) = 0;
  virtual bool process_named(pid_t pid, std::string_view name) = 0;
  virtual int killall(std::string_view name, int sig) = 0;
  virtual bool kill(pid_t pid, int sig) = 0;
  virtual void log(std::string_view tag, std::string_view message) = 0;
  virtual void sleep_ms(long ms) = 0;
  virtual void wait_exit(pid_t pid, long ms) = 0;
  virtual time_t now() = 0;
  virtual bool set_clock(time_t t) = 0;
  virtual bool mount(std::string_view source, std::string_view target, std::string_view fstype,
                     unsigned long flags, std::string_view data) = 0;
  virtual bool umount(std::string_view target) = 0;
  virtual bool mknod(std::string_view path, mode_t mode, dev_t dev) = 0;
  virtual bool set_hostname(std::string_view name) = 0;
  virtual std::string resolve_ipv4(std::string_view name) = 0;
  virtual bool set_console_loglevel(int level) = 0;
  virtual bool chdir(std::string_view path) = 0;

  virtual bool if_exists(std::string_view name) = 0;
  virtual std::vector<std::string> if_list() = 0;
  virtual std::optional<unsigned> if_flags(std::string_view name) = 0;
  virtual bool if_set_flags(std::string_view name, unsigned flags) = 0;
  virtual std::string if_addr(std::string_view name) = 0;
  virtual std::string if_netmask(std::string_view name) = 0;
  virtual bool if_set_addr(std::string_view name, std::string_view addr,
                           std::string_view mask) = 0;
  virtual std::string if_dstaddr(std::string_view name) = 0;
  virtual std::string if_hwaddr(std::string_view name) = 0;
  virtual bool if_set_hwaddr(std::string_view name, std::string_view mac) = 0;
  virtual bool if_set_mtu(std::string_view name, int mtu) = 0;
  virtual bool br_add(std::string_view bridge) = 0;
  virtual bool br_del(std::string_view bridge) = 0;
  virtual bool br_add_port(std::string_view bridge, std::string_view port) = 0;
  virtual bool br_del_port(std::string_view bridge, std::string_view port) = 0;

  virtual void trace(std::string_view kind, std::string_view text) = 0;
};

// The backend of this process, chosen on first use from QUENLIT_ROOT.
Backend& backend();

std::unique_ptr<Backend> make_live_backend();
std::unique_ptr<Backend> make_sandbox_backend(std::string root);

// Shared by both backends: starts a real program. `program` is a path or a
// name looked up in PATH; `redirect_host` is already mapped.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& argv,
                   const RunOptions& opt, const std::string& redirect_host);

// "TERM" for SIGTERM; the number as text when the signal has no name.
std::string signal_name(int sig);

}  // namespace sys::detail
