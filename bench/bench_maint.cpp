// Whole-process cost of the settings maintenance at boot: a full factory
// load (reset requested) and the layout upgrade of an old store with a few
// hundred radio keys.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/nvram.h"
#include "platform/system.h"

extern char** environ;

namespace {

int run(std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid, QN_SERVICE_BIN, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void sandbox() {
  static std::string root;
  if (!root.empty()) return;
  char tmpl[] = "/tmp/qnbench.XXXXXX";
  root = mkdtemp(tmpl);
  setenv("QUENLIT_ROOT", root.c_str(), 1);
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
}

void BM_restore_defaults_full_load(benchmark::State& state) {
  sandbox();
  for (auto _ : state) {
    state.PauseTiming();
    nvram_set("sv_restore_defaults", "1");
    state.ResumeTiming();
    benchmark::DoNotOptimize(run({"service", "restore_defaults", "start"}));
  }
  state.counters["settings"] = static_cast<double>(nvram_getall().size());
}
BENCHMARK(BM_restore_defaults_full_load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_nvram_layout4_upgrade(benchmark::State& state) {
  sandbox();
  const int keys = 400;
  for (auto _ : state) {
    state.PauseTiming();
    nvram_clear();
    std::vector<std::pair<std::string, std::string>> old;
    old.reserve(keys + 1);
    for (int i = 0; i < keys; ++i)
      old.emplace_back(fmt::format("ath{}_key{}", i % 4, i), fmt::format("ath{} x y", i % 4));
    old.emplace_back("nvram_ver", "4");
    nvram_set_all(old);
    state.ResumeTiming();
    benchmark::DoNotOptimize(run({"service", "nvram", "start"}));
  }
  state.counters["keys"] = keys;
}
BENCHMARK(BM_nvram_layout4_upgrade)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
