// Whole-process cost of a skipped `service telnetd start` and of `nvram
// get` on the live backend, against /bin/true with the same arguments in
// the same run, with the 50 processes a router runs and with 200. The
// start is skipped when the daemon is found running, so the first lookup
// (no pid file, nothing remembered) is the price of the process lookup by
// name.
//
// The benchmark makes its own world: a private process namespace (it is
// its pid 1, so every process it starts ends with it), private mounts with
// a fresh /proc, a tmpfs on /tmp (the live settings store) and on /run
// (pid files), and /dev/log covered. Without root it says so and stops.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process.h"

namespace {

constexpr int kRouterProcesses = 50;  // what a router runs, the daemon among them
constexpr int kProcesses = 200;       // the daemon and its 199 neighbours
constexpr int kPairs = 300;           // runs of each figure and its anchor, in turn
const char* const kWork = "/tmp/qnbench-proc";
pid_t daemon_pid = -1;

// The program, copied into the world (make_world).
const std::string& service_bin() {
  static const std::string path = std::string(kWork) + "/service";
  return path;
}

// A long sleeper started from `prog` (a copy of sleep under its own name,
// so its process name is that name).
pid_t sleeper(const std::string& prog) {
  std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("100000"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Child CPU time per run of each benchmark, for the ratios printed last.
std::map<std::string, double>& cpu_per_run() {
  static std::map<std::string, double> m;
  return m;
}

void measure(benchmark::State& state, const char* label, const std::string& prog,
             const std::vector<std::string>& words, void (*before)() = nullptr) {
  double total = 0;
  for (auto _ : state) {
    if (before != nullptr) before();
    double cpu = 0;
    qnbench::run(prog, words, &cpu);
    total += cpu;
  }
  double per = state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0;
  state.counters["child_cpu_us"] = per;
  cpu_per_run()[label] = per;
}

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

// The namespace's mounts and processes; "" when all is ready.
std::string make_world() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  if (::mount("proc", "/proc", "proc", 0, nullptr) != 0) return "a fresh /proc";
  // The build directory may be under /tmp: held open and bound back in.
  const std::string bin = QN_SERVICE_BIN;
  const std::string build = bin.substr(0, bin.rfind('/'));
  int build_fd = ::open(build.c_str(), O_PATH | O_DIRECTORY);
  if (::mount("qnbench", "/tmp", "tmpfs", 0, nullptr) != 0) return "a private /tmp";
  if (::mount("qnbench", "/run", "tmpfs", 0, nullptr) != 0) return "a private /run";
  if (build_fd >= 0 && !std::filesystem::exists(bin)) {
    std::filesystem::create_directories(build);
    std::string held = "/proc/self/fd/" + std::to_string(build_fd);
    if (::mount(held.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "the build directory under the private /tmp";
  }
  if (build_fd >= 0) ::close(build_fd);
  ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
  ::unsetenv("QUENLIT_ROOT");
  ::unsetenv("QN_DEBUG");

  std::error_code ec;
  std::filesystem::create_directories(kWork, ec);
  std::string sleep_copy = std::string(kWork) + "/sleep";
  std::string daemon = std::string(kWork) + "/telnetd";
  std::filesystem::copy_file("/bin/sleep", sleep_copy, ec);
  std::filesystem::copy_file("/bin/sleep", daemon, ec);
  if (ec) return "copies of /bin/sleep";
  // The program runs from a copy in the RAM file system: how the linker
  // left the build's file on disk (and what of it the page cache holds)
  // would otherwise weigh on every run, by as much as the figures differ.
  std::filesystem::copy_file(QN_SERVICE_BIN, service_bin(), ec);
  if (ec) return "a copy of the program";
  // Nothing the service could start is on the path: a start that is not
  // skipped finds no daemon to launch.
  ::setenv("PATH", kWork, 1);
  // The first start records the watched settings; from then on it is
  // skipped while the daemon runs.
  qnbench::run(QN_SERVICE_BIN, {"service", "telnetd", "start"});
  qnbench::run(QN_SERVICE_BIN, {"nvram", "set", "lan_ipaddr=192.168.1.1"});
  // The neighbours first, so that the daemon has the highest process id:
  // a scan in process order reaches it last.
  for (int i = 1; i < kRouterProcesses - 1; ++i)
    if (sleeper(sleep_copy) < 0) return "the neighbour processes";
  daemon_pid = sleeper(daemon);
  if (daemon_pid < 0) return "the daemon";
  return "";
}

// More neighbours, up to kProcesses processes in all (a first lookup reads
// every process, wherever the daemon stands among them).
std::string more_neighbours() {
  std::string sleep_copy = std::string(kWork) + "/sleep";
  for (int i = kRouterProcesses; i < kProcesses; ++i)
    if (sleeper(sleep_copy) < 0) return "the neighbour processes";
  return "";
}

void forget_found() { std::filesystem::remove("/tmp/.pidof/telnetd"); }

// The figures against /bin/true with the same arguments, each pair in
// turn on this one core; `processes` is how many run.
void figures(int processes) {
  std::filesystem::remove("/run/telnetd.pid");
  const std::vector<std::string> start = {"service", "telnetd", "start"};
  const std::vector<std::string> true_start = {"true", "telnetd", "start"};
  char what[96];
  std::snprintf(what, sizeof what, "skipped telnetd start, %d processes", processes);
  qnbench::print_ratio(what, "/bin/true",
                       qnbench::paired("/bin/true", true_start, service_bin(), start, kPairs),
                       kPairs);
  std::snprintf(what, sizeof what, "the same, first lookup (no pid file), %d processes",
                processes);
  qnbench::print_ratio(
      what, "/bin/true",
      qnbench::paired("/bin/true", true_start, service_bin(), start, kPairs, forget_found),
      kPairs);
  if (processes == kRouterProcesses)
    qnbench::print_ratio("nvram get lan_ipaddr", "/bin/true",
                         qnbench::paired("/bin/true", {"true", "get", "lan_ipaddr"},
                                         service_bin(), {"nvram", "get", "lan_ipaddr"}, kPairs),
                         kPairs);
}

void BM_bin_true(benchmark::State& state) {
  measure(state, "/bin/true", "/bin/true", {"true"});
}
BENCHMARK(BM_bin_true)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The daemon keeps no pid file (as telnetd): it is found by its name.
void BM_live_skipped_start_by_name(benchmark::State& state) {
  std::filesystem::remove("/run/telnetd.pid");
  measure(state, "skipped_start_by_name", service_bin(), {"service", "telnetd", "start"});
}
BENCHMARK(BM_live_skipped_start_by_name)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same when no lookup has found it before: every process is read.
void BM_live_skipped_start_by_name_first(benchmark::State& state) {
  std::filesystem::remove("/run/telnetd.pid");
  measure(state, "skipped_start_by_name_first", service_bin(), {"service", "telnetd", "start"},
          [] { std::filesystem::remove("/tmp/.pidof/telnetd"); });
}
BENCHMARK(BM_live_skipped_start_by_name_first)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The daemon wrote its pid file.
void BM_live_skipped_start_pid_file(benchmark::State& state) {
  write_text("/run/telnetd.pid", std::to_string(daemon_pid) + "\n");
  measure(state, "skipped_start_pid_file", service_bin(), {"service", "telnetd", "start"});
  std::filesystem::remove("/run/telnetd.pid");
}
BENCHMARK(BM_live_skipped_start_pid_file)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A stale pid file (a process of another name holds that id): found by
// name all the same.
void BM_live_skipped_start_stale_pid_file(benchmark::State& state) {
  write_text("/run/telnetd.pid", "2\n");
  measure(state, "skipped_start_stale_pid_file", service_bin(), {"service", "telnetd", "start"});
  std::filesystem::remove("/run/telnetd.pid");
}
BENCHMARK(BM_live_skipped_start_stale_pid_file)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Every benchmark must find the daemon still running: a start that was
// not skipped would measure something else.
bool daemon_alive() {
  return daemon_pid > 0 && ::kill(daemon_pid, 0) == 0 && ::waitpid(daemon_pid, nullptr, WNOHANG) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::puts("bench_proc_lookup: skipped, it needs root for a private process namespace");
    return 0;
  }
  if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
    std::printf("bench_proc_lookup: skipped, no private namespaces: %s\n", std::strerror(errno));
    return 0;
  }
  std::fflush(nullptr);
  pid_t first = ::fork();
  if (first < 0) return 1;
  if (first == 0) {
    std::string missing = make_world();
    if (!missing.empty()) {
      std::printf("bench_proc_lookup: skipped, cannot make %s\n", missing.c_str());
      ::_exit(0);
    }
    qnbench::pin_to_this_cpu();
    figures(kRouterProcesses);
    if (auto more = more_neighbours(); !more.empty()) {
      std::printf("bench_proc_lookup: skipped, cannot make %s\n", more.c_str());
      ::_exit(0);
    }
    figures(kProcesses);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double base = cpu_per_run()["/bin/true"];
    for (const auto& [name, cpu] : cpu_per_run())
      if (base > 0 && name != "/bin/true")
        std::printf("%-40s %.2f x /bin/true (CPU time of the process)\n", name.c_str(), cpu / base);
    if (!daemon_alive()) {
      std::puts("bench_proc_lookup: the daemon ended during the run; the figures are void");
      ::_exit(1);
    }
    std::fflush(nullptr);
    ::_exit(0);  // as pid 1: every process of the namespace ends with it
  }
  int st = 0;
  while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}
