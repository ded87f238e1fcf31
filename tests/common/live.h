// Tests against the real kernel, kept away from the host: every live test
// of every area (firewall loads, LAN bridges, the stop protocol, the WAN,
// shaping and lab tests to come) uses these, and skips with the reason
// they give when the machine cannot provide the namespaces (not root, no
// unshare, a container without them).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qntest {

// ---- a child in namespaces of its own ----------------------------------
enum Namespaces : unsigned {
  kNetNs = 1,    // its own interfaces; /sys shows them
  kMountNs = 2,  // always on: private mounts, a fresh tmpfs on /tmp
  kPidNs = 4,    // its own process ids; /proc shows them, the body is pid 1
  kAllNs = kNetNs | kMountNs | kPidNs,
};

struct LiveOutcome {
  std::string skip;     // why the namespaces could not be made ("" when they were)
  std::string failure;  // the check that failed, in words ("" when all held)
};

// Runs `body` in a forked child in fresh namespaces, on the live backend
// (QUENLIT_ROOT unset) with a fresh settings store on the private /tmp and
// /dev/log covered, so nothing reaches the host's log. `body` returns ""
// when every check held, otherwise the check that failed in words
// ("the port left the bridge"). The child is bounded by `timeout_s`.
LiveOutcome live(const std::function<std::string()>& body, unsigned ns = kAllNs,
                 int timeout_s = 60);

// Why live tests cannot run here ("" when they can): root and unshare.
std::string live_skip_reason();

// In a test body: runs `body` with live(), skips with its reason, and
// fails with the check it names.
#define QN_EXPECT_LIVE(...)                                         \
  do {                                                              \
    ::qntest::LiveOutcome qn_outcome_ = ::qntest::live(__VA_ARGS__); \
    if (!qn_outcome_.skip.empty()) GTEST_SKIP() << qn_outcome_.skip; \
    EXPECT_EQ(qn_outcome_.failure, "") << "check that failed";      \
  } while (0)

// ---- a named network namespace that lasts ------------------------------
// For tests that build several namespaces and send traffic between them,
// or load rule files into one. Made with `ip netns add`, removed by the
// destructor.
class NetNs {
 public:
  NetNs();
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  // Empty when the namespace is usable.
  const std::string& skip_reason() const { return skip_; }
  // Its name under /var/run/netns ("" when it could not be made).
  const std::string& name() const { return name_; }
  // Runs a shell command line inside the namespace; exit status, output
  // (standard output and error together) in *out when given.
  int exec(const std::string& line, std::string* out = nullptr) const;
  // Runs a shell script of any length inside the namespace (from a file,
  // not a command line); exit status, output in *out when given.
  int script(const std::string& text, std::string* out = nullptr) const;
  // iptables-restore of the text; exit status, its complaints in *err.
  int restore(const std::string& rules, std::string* err = nullptr) const;
  // iptables-save of one table, without the comment lines.
  std::string save(const std::string& table) const;

 private:
  std::string name_;
  std::string skip_;
};

// Runs a shell command line on the host; exit status, output (standard
// output and error together) in *out when given.
int host(const std::string& line, std::string* out = nullptr);

// One TCP connection from namespace `from` to ip:port, accepted by a
// listener in `to` (on `listen_port` when it differs, as behind a port
// translation). The source address the listener saw; "" when no
// connection was made within about a second and a half (a dropped SYN).
std::string tcp_attempt(const NetNs& from, const NetNs& to, const char* ip, int port,
                        int listen_port = 0);

// ---- the program's binary under emulation -------------------------------
// The ARM build's tests run under user-mode emulation (QN_EMULATOR, the
// build's cross-compiling emulator). A test that starts the program's binary
// itself starts what this returns: `prog` on the build machine's own
// architecture, otherwise the emulator, with its words put before `argv`
// (argument 0 is kept as given, for the names the binary answers to).
std::string spawnable(const std::string& prog, std::vector<std::string>& argv);

// Why a test whose shell lines or scripts start the program's binary cannot
// run here ("" when it can): under emulation the host kernel itself must
// hand ARM programs to the emulator (a binfmt_misc entry for it).
std::string script_exec_skip_reason();

// In a test body: skips with the reason above.
#define QN_SKIP_WITHOUT_SCRIPT_EXEC()                                            \
  do {                                                                           \
    if (auto qn_reason_ = ::qntest::script_exec_skip_reason(); !qn_reason_.empty()) \
      GTEST_SKIP() << qn_reason_;                                                \
  } while (0)

// Why a test of something the emulator does not provide cannot run here
// ("" on the build machine's own architecture); `what` names it, as in
// "the bridge ioctls".
std::string emulation_skip_reason(const std::string& what);

}  // namespace qntest
