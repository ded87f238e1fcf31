// Test fixture: a fresh sandbox root, and the real binary run inside it.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/common/lines.h"

namespace qntest {

// Settings as the store takes them in one call.
using Settings = std::vector<std::pair<std::string, std::string>>;

// The two ways a test's router comes to its factory settings. They differ
// on purpose; a test names the one it needs.
enum class Factory {
  // The compiled-in defaults table alone, loaded in-process (no program
  // run, nothing traced): the web account is the table's plain
  // admin/admin, which the daemons do not take for the factory account,
  // so telnetd, sshd and the other daemons that account keeps off start
  // when switched on.
  table,
  // The router's own reset, the program `service restore_defaults start`:
  // the table, with the board's interface names over it and the keys of
  // radios the board lacks left out, then the web account replaced by the
  // factory account (the crypt forms of http_factory_username and
  // http_factory_passwd, which keep telnetd and the remote shells off until
  // the owner sets a password), the VLAN port lists of a first boot
  // (port0vlans to port5vlans), os_version, and the run flags
  // (service_running, wanup, sysup, ntp_success, portprio_support) at 0.
  reset,
};

struct Result {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  // Host path of a router path.
  std::string path(std::string_view router_path) const;

  // Runs the binary under the name `argv0` (service, nvram, startservice,
  // an event name ...) with the arguments, QUENLIT_ROOT set to this root,
  // plus `env` and standard input `input`.
  Result run(const std::string& argv0, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {},
             const std::string& input = "") const;
  // The same without waiting: standard input from the host file `in_path`,
  // output and errors to the host files given. The child's pid, or -1.
  pid_t start(const std::string& argv0, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              const std::string& in_path = "/dev/null", const std::string& out_path = "/dev/null",
              const std::string& err_path = "/dev/null") const;
  // Exit status of a child (of start() or a fork), or 128+signal.
  static int wait(pid_t pid);
  Result service(const std::vector<std::string>& args) const { return run("service", args); }
  Result nvram(const std::vector<std::string>& args) const { return run("nvram", args); }
  // One setting through the real `nvram` program (what a user would type).
  void set(const std::string& key, const std::string& value) const;
  // A whole table in one transaction, in-process (no program started).
  void set_all(const Settings& settings) const;
  // The factory defaults of every area, the one way tests load them.
  void load_defaults(Factory how) const;
  std::string get(const std::string& key) const;

  // The trace, whole or as lines; `kinds` keeps only lines of those kinds.
  std::string trace() const;
  std::vector<std::string> trace_lines(std::initializer_list<std::string_view> kinds = {}) const;
  void clear_trace() const;

  std::string read(std::string_view router_path) const;
  bool exists(std::string_view router_path) const;
  mode_t mode(std::string_view router_path) const;  // permission bits
  void write(std::string_view router_path, std::string_view content, mode_t mode = 0644) const;

  // Fixtures of the board and the running system.
  // The fixture board of `make run` (scripts/fixture-board): its ports
  // ixp0 and ixp1 with their addresses, the loopback lo, /etc/board, the
  // PCI and USB lists, and the image skeleton of `make install`
  // (scripts/image-skeleton).
  void add_board() const;
  void add_iface(const std::string& name, const std::string& mac = "") const;
  void add_process(const std::string& name, int pid = 100, bool ignore_term = false) const;
  bool process_running(const std::string& name) const;
  // Every process of the table ends (the route table stays).
  void end_processes() const;
  // An executable $ROOT/bin/<name> with the given shell script body.
  void add_fake(const std::string& name, const std::string& script) const;
  void set_clock(long long epoch) const;

 private:
  std::string root_;
};

// The whole content of a file of this host ("" when it cannot be read).
std::string host_file(const std::string& path);

// The ports of the fixture board, in order ("ixp0", "ixp1") and their
// MAC addresses.
const Lines& board_ports();
const Lines& board_macs();

// For tests that call the library in-process: points the seam (and the
// settings store) at this sandbox for the object's lifetime.
class InProcess {
 public:
  explicit InProcess(const Sandbox& sb);
  ~InProcess();
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace qntest
