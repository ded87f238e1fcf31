/*
 * Runs test code against the real kernel inside namespaces, so that mounts, interfaces and
 * processes stay apart from the host's. One way forks a child, gives it fresh namespaces and reads
 * its verdict back through a pipe as one letter and a text. The other creates a named network
 * namespace with the ip tool, runs shell lines and rule files in it, and opens TCP connections
 * between two such namespaces. Under emulation, helpers also rewrite command vectors or give
 * reasons to skip.
 */
#include "tests/common/live.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"

namespace qntest {

int host(const std::string& line, std::string* out) {
  // The parentheses make the redirection cover the whole line: in "a; b" the errors of both
  // commands are captured, not just those of b.
  std::string full = "(" + line + ") 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  int st = ::pclose(p);
  if (out != nullptr) *out = text;
  // -1 stands both for a shell that could not be started and for one ended by a signal, so it
  // never collides with an exit status.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string spawnable(const std::string& prog, std::vector<std::string>& argv) {
#ifdef QN_EMULATOR
  // Argument 0 is saved before it is overwritten. With prog /b/service and argv {rc, start}, the
  // result is {emulator, -0, rc, /b/service, start}: the emulator loads the path but shows the
  // program the name rc.
  std::string argv0 = argv.empty() ? prog : argv[0];
  if (argv.empty()) argv.push_back(prog);
  argv[0] = prog;
  argv.insert(argv.begin(), {QN_EMULATOR, "-0", argv0});
  return QN_EMULATOR;
#else
  (void)argv;
  return prog;
#endif
}

std::string script_exec_skip_reason() {
#ifdef QN_EMULATOR
  // The binary without arguments prints its listing and exits 255; a shell
  // that cannot execute it says 126.
  static const std::string reason =
      host("'" QN_SERVICE_BIN "' >/dev/null") == 255
          ? ""
          : "the host kernel does not run ARM programs started from a shell line "
            "(no binfmt_misc entry for qemu-arm; scripts/install-deps.sh armhf makes it)";
  // The probe runs once per process; later calls return the stored answer.
  return reason;
#else
  return {};
#endif
}

std::string emulation_skip_reason(const std::string& what) {
#ifdef QN_EMULATOR
  return "user-mode emulation (" QN_EMULATOR ") does not provide " + what;
#else
  (void)what;
  return {};
#endif
}

std::string live_skip_reason() {
  // Only the user is checked here. A kernel or container that refuses unshare is noticed later, in
  // the child, and comes back as a skip from live().
  if (::geteuid() != 0) return "needs root (private network, mount and process namespaces)";
  return {};
}

namespace {

// The child's whole report: 'S' for a skip, 'F' for a failed check, 'O' for success, then the
// text. live() decides by the first character.
void say(int fd, char kind, const std::string& text) {
  std::string msg = kind + text;
  ssize_t n = ::write(fd, msg.data(), msg.size());
  (void)n;
}

std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The namespace's first process: its mounts, then the body.
[[noreturn]] void inside(int fd, const std::function<std::string()>& body, unsigned ns) {
  // Mount namespaces start with the propagation of their parent; on a shared root, the mounts
  // below would otherwise show up on the host as well.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    say(fd, 'S', why("cannot make the mounts private"));
    ::_exit(0);
  }
  // A sysfs mount shows the network namespace of the process that mounts it, so the inherited /sys
  // would still list the host's interfaces.
  if ((ns & kNetNs) != 0 && ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    say(fd, 'S', why("cannot mount this namespace's /sys"));
    ::_exit(0);
  }
  if ((ns & kPidNs) != 0 && ::mount("proc", "/proc", "proc", 0, nullptr) != 0) {
    say(fd, 'S', why("cannot mount this namespace's /proc"));
    ::_exit(0);
  }
  // A build directory under /tmp (a checkout there) must stay reachable
  // under its own path once /tmp is private: it is held open and bound
  // back in.
  const std::string build = QN_BUILD_DIR;
  // The trailing slash keeps a directory such as /tmpfiles/build from counting as one under /tmp.
  // The descriptor must be opened before the tmpfs hides the path.
  const bool under_tmp = build.rfind("/tmp/", 0) == 0;
  int build_fd = under_tmp ? ::open(build.c_str(), O_PATH | O_DIRECTORY) : -1;
  if (::mount("qn-live", "/tmp", "tmpfs", 0, nullptr) != 0) {
    say(fd, 'S', why("cannot mount a private /tmp"));
    ::_exit(0);
  }
  if (build_fd >= 0) {
    // The descriptor still refers to the hidden directory, and its /proc entry gives mount() a
    // path to it.
    const std::string held = "/proc/self/fd/" + std::to_string(build_fd);
    // Recreates each level of the path on the empty tmpfs. For /tmp/a/b it tries /tmp, /tmp/a and
    // /tmp/a/b; the first exists already and its error is ignored.
    for (size_t i = 1; i <= build.size(); ++i)
      if (i == build.size() || build[i] == '/') ::mkdir(build.substr(0, i).c_str(), 0755);
    if (::mount(held.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      say(fd, 'S', why("cannot keep the build directory under the private /tmp"));
      ::_exit(0);
    }
    ::close(build_fd);
  }
  ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
  ::unsetenv("QUENLIT_ROOT");
  ::unsetenv("QN_DEBUG");
  // The fork copied the test process's state, including any backend and settings already in use
  // there. Both are reset after the environment is changed and before the body runs.
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
  std::string failure = body();
  // The process then leaves through _exit, which skips the exit handlers and stdio buffers
  // inherited from the test program.
  say(fd, failure.empty() ? 'O' : 'F', failure);
  ::_exit(0);
}

}  // namespace

LiveOutcome live(const std::function<std::string()>& body, unsigned ns, int timeout_s) {
  if (auto r = live_skip_reason(); !r.empty()) return {r, ""};
  int p[2];
  // Close-on-exec keeps programs started by the body from holding the write end, which would delay
  // the end of file the parent reads for.
  if (::pipe2(p, O_CLOEXEC) != 0) return {why("pipe"), ""};
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return {why("fork"), ""};
  if (pid == 0) {
    ::close(p[0]);
    // The mount namespace is created whatever `ns` says, since inside() changes mounts in every
    // case.
    int flags = CLONE_NEWNS | ((ns & kNetNs) != 0 ? CLONE_NEWNET : 0) |
                ((ns & kPidNs) != 0 ? CLONE_NEWPID : 0);
    if (::unshare(flags) != 0) {
      say(p[1], 'S', why("cannot create namespaces"));
      ::_exit(0);
    }
    ::alarm(static_cast<unsigned>(timeout_s));
    // inside() does not return, so the code below runs only when a process namespace was asked
    // for.
    if ((ns & kPidNs) == 0) inside(p[1], body, ns);
    // A new process namespace takes effect for children: the body runs as
    // its pid 1, and everything it leaves behind ends with it.
    pid_t first = ::fork();
    if (first == 0) inside(p[1], body, ns);
    int st = 0;
    while (first > 0 && ::waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    ::_exit(first > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : 1);
  }
  ::close(p[1]);
  std::string text;
  char buf[1024];
  // Reads until the write ends are closed. Doing this before waitpid matters: a report larger than
  // the pipe's buffer would leave the child blocked in write while the parent waited for it.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A finished body writes at least its letter, so empty text means that the child ended before it
  // could report.
  if (text.empty()) {
    return {"", WIFSIGNALED(st) ? "the namespace's process was ended by signal " +
                                      std::to_string(WTERMSIG(st)) + " (timeout or crash)"
                                : "the namespace's process ended without a word"};
  }
  std::string rest = text.substr(1);
  if (text[0] == 'S') return {rest, ""};
  if (text[0] == 'F') return {"", rest};
  return {};
}

// ---- NetNs ---------------------------------------------------------------

NetNs::NetNs() {
  if (::geteuid() != 0) {
    skip_ = "needs root (a private network namespace)";
    return;
  }
  // The && chain makes one absent tool enough to skip.
  if (host("command -v ip && command -v iptables-restore && command -v iptables-save",
           nullptr) != 0) {
    skip_ = "ip or iptables-restore is not installed";
    return;
  }
  static int serial = 0;
  // The process id separates test programs running at the same time, the counter the objects
  // within one: qn812_1, then qn812_2.
  name_ = "qn" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
  std::string out;
  if (host("ip netns add " + name_, &out) != 0) {
    skip_ = "cannot create a network namespace: " + out;
    // An empty name tells the destructor that there is nothing to remove.
    name_.clear();
    return;
  }
  // Traffic to the namespace's own addresses needs the loopback device.
  host("ip netns exec " + name_ + " ip link set lo up", nullptr);
}

NetNs::~NetNs() {
  // A daemon the test started inside would keep the namespace alive.
  if (!name_.empty())
    host("ip netns pids " + name_ + " | xargs -r kill -9; ip netns del " + name_, nullptr);
}

int NetNs::exec(const std::string& line, std::string* out) const {
  // Quoting hands the line as one word to the inner shell. Unquoted, the part of "a | b" after the
  // bar would run on the host, outside the namespace.
  return host("ip netns exec " + name_ + " sh -c " + sys::shell_quote(line), out);
}

namespace {

// Runs `command <file holding text>` inside the namespace `ns`.
int with_file(const std::string& ns, const std::string& command, const std::string& text,
              std::string* out) {
  char path[] = "/tmp/qnns_fileXXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return -1;
  ::close(fd);
  {
    // The inner block closes the stream, and so flushes the text, before the command opens the
    // file.
    std::ofstream f(path);
    f << text;
  }
  int st = host("ip netns exec " + ns + " " + command + " " + path, out);
  ::unlink(path);
  return st;
}

}  // namespace

int NetNs::script(const std::string& text, std::string* out) const {
  return with_file(name_, "sh", text, out);
}

int NetNs::restore(const std::string& rules, std::string* err) const {
  return with_file(name_, "iptables-restore", rules, err);
}

std::string NetNs::save(const std::string& table) const {
  std::string out;
  host("ip netns exec " + name_ + " iptables-save -t " + table, &out);
  std::string kept;
  // The comment lines iptables-save prints carry the time of the call, so two dumps of equal rules
  // would differ with them.
  for (std::string_view l : split_lines(out))
    if (!l.starts_with('#')) (kept += l) += '\n';
  return kept;
}

// ---- TCP between namespaces --------------------------------------------

namespace {

// Runs `fn` on a thread that has entered the namespace, so the sockets it
// makes live there.
template <typename Fn>
std::thread in_netns(const std::string& ns, Fn fn) {
  // setns moves just the calling thread, so the test's own thread stays where it was. A socket
  // keeps the namespace it was created in, even when used from another thread later.
  return std::thread([ns, fn]() mutable {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    // `fn` runs even when entering failed; it must look at its argument before making sockets.
    fn(entered);
  });
}

sockaddr_in addr_of(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// A listening socket in the calling thread's namespace; -1 on failure.
int listen_on(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a later attempt bind the same port while an earlier connection on it still lingers in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addr_of("0.0.0.0", port);
  // Once listen succeeds, the kernel completes handshakes by itself and queues them, which
  // tcp_attempt relies on.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Connects within a bound (a dropped SYN never answers); true on success.
bool connect_to(const char* ip, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a = addr_of(ip, port);
  int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  bool ok = rc == 0;
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    // Waits up to 1500 ms. A socket also becomes writable when the connection is refused, so
    // SO_ERROR decides; on a timeout `ok` stays false.
    if (::poll(&p, 1, 1500) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      ok = err == 0;
    }
  }
  ::close(s);
  return ok;
}

// Accepts one connection within a bound; the peer's address, or "".
std::string accept_peer(int s) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 3000) != 1) return "";
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int c = ::accept(s, reinterpret_cast<sockaddr*>(&peer), &len);
  if (c < 0) return "";
  ::close(c);
  std::array<char, INET_ADDRSTRLEN> buf{};
  ::inet_ntop(AF_INET, &peer.sin_addr, buf.data(), buf.size());
  return buf.data();
}

}  // namespace

std::string tcp_attempt(const NetNs& from, const NetNs& to, const char* ip, int port,
                        int listen_port) {
  std::string seen;
  int listener = -1;
  bool ready = false;
  std::thread server = in_netns(to.name(), [&](bool entered) {
    // Behind a translation from 8080 to 80, `port` is 8080, which the client dials, and
    // `listen_port` is 80, which is bound here.
    if (entered) listener = listen_on(listen_port != 0 ? listen_port : port);
    ready = true;
  });
  // Joining first guarantees that the listener exists before the client dials, and that its
  // variables are no longer shared.
  server.join();
  // A text of its own keeps a broken setup from passing as "", the result of a blocked connection.
  if (!ready || listener < 0) return "listener failed";
  bool connected = false;
  std::thread client = in_netns(from.name(), [&](bool entered) {
    connected = entered && connect_to(ip, port);
  });
  client.join();
  // The client has already closed its end, but the finished connection still waits in the
  // listener's queue with its source address.
  if (connected) seen = accept_peer(listener);
  ::close(listener);
  return seen;
}

}  // namespace qntest
