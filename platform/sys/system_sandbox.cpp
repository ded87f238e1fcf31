// The sandbox backend's small effects: the log, sleeps and the clock,
// mounts, device nodes, host name, name lookup and the console log level,
// each recorded in the trace and answered from the root's fixtures.
// sandbox_backend.h says where the rest of the backend is.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/sandbox_backend.h"
#include "platform/shutils.h"

namespace sys::detail {

SandboxBackend::SandboxBackend(std::string root) : root_(std::move(root)) {
  if (auto tz = read_root("/fixture/tz")) ::setenv("TZ", first_line(*tz).c_str(), 1);
}

void SandboxBackend::log(std::string_view tag, std::string_view message) {
  trace("log", fmt::format("{}: {}", tag, strip_newlines(message)));
}

void SandboxBackend::sleep_ms(long ms) { trace("sleep", std::to_string(ms)); }
void SandboxBackend::wait_exit(pid_t /*pid*/, long ms) { sleep_ms(ms); }

time_t SandboxBackend::now() {
  if (auto c = read_root("/fixture/clock")) {
    char* end = nullptr;
    long long t = std::strtoll(c->c_str(), &end, 10);
    if (end != c->c_str()) return static_cast<time_t>(t);
  }
  return ::time(nullptr);
}

bool SandboxBackend::set_clock(time_t t) {
  trace("clock", std::to_string(static_cast<long long>(t)));
  return true;
}

bool SandboxBackend::mount(std::string_view source, std::string_view target,
                           std::string_view fstype, unsigned long flags, std::string_view data) {
  trace("mount", join_quoted({std::string(source), std::string(target), std::string(fstype),
                              fmt::format("{:#x}", flags), std::string(data)}));
  return true;
}

bool SandboxBackend::umount(std::string_view target) {
  trace("umount", shell_quote(target));
  return true;
}

bool SandboxBackend::mknod(std::string_view path, mode_t mode, dev_t dev) {
  trace("mknod", fmt::format("{} {:o} {} {}", shell_quote(path), mode, major(dev), minor(dev)));
  // A plain file stands for the node, so later existence checks see it.
  return sys::write_file(path, "", mode & 0777);
}

bool SandboxBackend::set_hostname(std::string_view name) {
  trace("hostname", shell_quote(name));
  sys::mkdir_p("/proc/sys/kernel");
  return sys::write_file("/proc/sys/kernel/hostname", std::string(name) + "\n");
}

std::string SandboxBackend::resolve_ipv4(std::string_view name) {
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

bool SandboxBackend::set_console_loglevel(int level) {
  trace("loglevel", std::to_string(level));
  return true;
}

// The directory under the root, so a fake started afterwards runs there.
bool SandboxBackend::chdir(std::string_view path) {
  trace("chdir", path);
  return ::chdir(host_path(path).c_str()) == 0;
}

std::unique_ptr<Backend> make_sandbox_backend(std::string root) {
  return std::make_unique<SandboxBackend>(std::move(root));
}

}  // namespace sys::detail
