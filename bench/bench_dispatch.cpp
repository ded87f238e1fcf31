// Whole-process cost of `service <name> start` when change detection skips
// the start, against /bin/true in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string g_root;

int run(const std::string& prog, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void setup_sandbox() {
  if (!g_root.empty()) return;
  char tmpl[] = "/tmp/qnbench.XXXXXX";
  g_root = mkdtemp(tmpl);
  setenv("QUENLIT_ROOT", g_root.c_str(), 1);
  std::system(("mkdir -p " + g_root + "/proc-table " + g_root + "/tmp").c_str());
  // One real start records the watched settings; the process then "runs".
  run(QN_SERVICE_BIN, {"service", "telnetd", "start"});
  std::ofstream(g_root + "/proc-table/telnetd") << "100\n";
}

void BM_bin_true(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run("/bin/true", {"true"}));
}
BENCHMARK(BM_bin_true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_service_skipped_start(benchmark::State& state) {
  setup_sandbox();
  for (auto _ : state) benchmark::DoNotOptimize(run(QN_SERVICE_BIN, {"service", "telnetd", "start"}));
}
BENCHMARK(BM_service_skipped_start)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_service_listing(benchmark::State& state) {
  setup_sandbox();
  for (auto _ : state) benchmark::DoNotOptimize(run(QN_SERVICE_BIN, {"service"}));
}
BENCHMARK(BM_service_listing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
