// The live backend: acts on the real system. live_backend.h says where the
// rest of it is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/sys/live_backend.h"

namespace sys::detail {

// Carries out the backend's calls on the running system, mostly as one system call each, with
// programs and shell lines going through spawn_and_wait. String views are copied into std::string
// wherever the call needs a terminated string. Failure comes back as false or an empty string.
bool LiveBackend::write_kernel(std::string_view path, std::string_view value) {
  int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The value goes out in a single write, as kernel files generally take each write as a complete
  // value. A short write therefore counts as failure and the rest is not sent.
  bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  ::close(fd);
  return ok;
}

int LiveBackend::run(const std::vector<std::string>& argv, const RunOptions& opt) {
  return spawn_and_wait(argv[0], argv, opt, opt.redirect != nullptr ? opt.redirect : "");
}

int LiveBackend::shell(std::string_view line, const RunOptions& opt) {
  // The shell interprets the line, so words put into it must already be quoted, as shell_quote
  // does.
  return spawn_and_wait("/bin/sh", {"/bin/sh", "-c", std::string(line)}, opt,
                        opt.redirect != nullptr ? opt.redirect : "");
}

bool LiveBackend::kill(pid_t pid, int sig) { return ::kill(pid, sig) == 0; }

void LiveBackend::log(std::string_view tag, std::string_view message) {
  // openlog may keep the pointer instead of copying the text, so this string has to live until
  // closelog.
  std::string t(tag);
  ::openlog(t.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(LOG_INFO, "%.*s", static_cast<int>(message.size()), message.data());
  ::closelog();
}

void LiveBackend::sleep_ms(long ms) {
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // The time left is written back into `ts`, so an interrupted sleep resumes instead of starting
  // over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void LiveBackend::wait_exit(pid_t pid, long ms) {
#ifdef SYS_pidfd_open
  // A descriptor of the process becomes readable when it ends.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(ms)) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return;
  }
  if (errno == ESRCH) return;  // gone already
#endif
  // Without a process descriptor the end cannot be noticed, so the full time is slept.
  sleep_ms(ms);
}

time_t LiveBackend::now() { return ::time(nullptr); }

bool LiveBackend::set_clock(time_t t) {
  timeval tv{t, 0};
  return ::settimeofday(&tv, nullptr) == 0;
}

bool LiveBackend::mount(std::string_view source, std::string_view target,
                        std::string_view fstype, unsigned long flags, std::string_view data) {
  std::string d(data);
  // An empty option string is passed as null, meaning no data.
  return ::mount(std::string(source).c_str(), std::string(target).c_str(),
                 std::string(fstype).c_str(), flags, d.empty() ? nullptr : d.c_str()) == 0;
}

bool LiveBackend::umount(std::string_view target) {
  // A lazy unmount: the target leaves the tree at once even when busy, but the filesystem may stay
  // in use after this returns true.
  return ::umount2(std::string(target).c_str(), MNT_DETACH) == 0;
}

bool LiveBackend::mknod(std::string_view path, mode_t mode, dev_t dev) {
  return ::mknod(std::string(path).c_str(), mode, dev) == 0;
}

bool LiveBackend::set_hostname(std::string_view name) {
  return ::sethostname(name.data(), name.size()) == 0;
}

bool LiveBackend::chdir(std::string_view path) { return ::chdir(std::string(path).c_str()) == 0; }

std::string LiveBackend::resolve_ipv4(std::string_view name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once per type; nothing is
  // sent.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
    return "";
  char buf[INET_ADDRSTRLEN] = {};
  // The cast holds because the hints admit only AF_INET. Only the first address is used.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  std::string out = ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) ? buf : "";
  ::freeaddrinfo(res);
  return out;
}

bool LiveBackend::set_console_loglevel(int level) {
  return ::klogctl(8, nullptr, level) == 0;  // SYSLOG_ACTION_CONSOLE_LEVEL
}

std::unique_ptr<Backend> make_live_backend() { return std::make_unique<LiveBackend>(); }

}  // namespace sys::detail
