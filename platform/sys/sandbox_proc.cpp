// The sandbox backend's commands and processes: a command is traced and,
// when the root holds a fake of its name under /bin, that fake runs; a
// running daemon is a file of the process table /proc-table, named after
// it, whose first line is its pid; a signal that ends a process removes
// its file (docs/sandbox.md).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/sandbox_backend.h"
#include "platform/nvram.h"
#include "platform/sys/sandbox_net.h"

namespace sys::detail {
namespace {

bool ends_process(int sig) {
  return sig == SIGTERM || sig == SIGKILL || sig == SIGINT || sig == SIGQUIT;
}

std::string proc_file(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return {};
  return fmt::format("/proc-table/{}", name);
}

void deliver(const std::string& file, int sig) {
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

}  // namespace

int SandboxBackend::run(const std::vector<std::string>& argv, const RunOptions& opt) {
  if (!opt.trace_silent) {
    // Each word on its own: a secret is hidden inside its word, and the
    // words stay as many as the command has.
    std::vector<std::string> shown;
    shown.reserve(argv.size());
    for (const auto& w : argv) shown.push_back(nvram_hide_secrets(w));
    if (opt.secret_arg > 0 && opt.secret_arg < argv.size()) shown[opt.secret_arg] = "<hidden>";
    trace("exec", join_quoted(shown));
  }
  // A command that changes the network changes the modelled kernel
  // too; a fake of the same name, when there is one, still runs, and
  // answers a listing in the model's place.
  std::string listing;
  int modelled = opt.trace_silent ? -1 : model_net_command(argv, opt.input, &listing);
  const std::string fake = fake_of(argv);
  int r = fake.empty() ? 0 : run_fake(fake, argv, opt);
  if (fake.empty() && opt.output != nullptr) opt.output->append(listing);
  // A daemon that was launched runs, as on the router, until a signal
  // ends it: the next start of an unchanged service finds it and is
  // skipped. A fake that stands for the daemon keeps its own entry.
  if (opt.launch && r == 0) {
    static unsigned launched = 0;
    auto f = proc_file(sys::base_name(argv[0]));
    if (!f.empty() && !sys::exists(f))
      sys::write_file(f, fmt::format("{}\n", 100000 + (::getpid() % 20000) * 64 + (launched++ % 64)));
  }
  return modelled > 0 && r == 0 ? modelled : r;
}

int SandboxBackend::shell(std::string_view line, const RunOptions& opt) {
  if (!opt.trace_silent) trace("shell", line);
  return 0;
}

pid_t SandboxBackend::pidof(std::string_view name) {
  auto f = proc_file(name);
  if (f.empty()) return -1;
  auto content = sys::read_file(f);
  if (!content) return -1;
  long pid = std::strtol(first_line(*content).c_str(), nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 1;
}

bool SandboxBackend::process_named(pid_t pid, std::string_view name) {
  return pid > 0 && pidof(name) == pid;
}

int SandboxBackend::killall(std::string_view name, int sig) {
  trace("kill", fmt::format("{} {}", signal_name(sig), name));
  auto f = proc_file(name);
  if (f.empty() || !sys::exists(f)) return 0;
  deliver(f, sig);
  return 1;
}

bool SandboxBackend::kill(pid_t pid, int sig) {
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

std::string SandboxBackend::fake_of(const std::vector<std::string>& argv) const {
  std::string base(sys::base_name(argv[0]));
  if (base.empty() || base == "." || base == "..") return {};
  std::string fake = root_ + "/bin/" + base;
  return ::access(fake.c_str(), X_OK) == 0 ? fake : std::string();
}

int SandboxBackend::run_fake(const std::string& fake, const std::vector<std::string>& argv,
                             const RunOptions& opt) {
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

}  // namespace sys::detail
