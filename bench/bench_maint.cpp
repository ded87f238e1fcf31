// Whole-process cost of the settings maintenance at boot: a full factory
// load (reset requested) and the layout upgrade of an old store with a few
// hundred radio keys.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

void sandbox() { static qnbench::Sandbox s; }

void BM_restore_defaults_full_load(benchmark::State& state) {
  sandbox();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    state.PauseTiming();
    nvram_set("sv_restore_defaults", "1");
    state.ResumeTiming();
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "restore_defaults", "start"}));
  }
  state.counters["settings"] = static_cast<double>(nvram_getall().size());
}
BENCHMARK(BM_restore_defaults_full_load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_nvram_layout4_upgrade(benchmark::State& state) {
  sandbox();
  const int keys = 400;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    state.PauseTiming();
    nvram_clear();
    std::vector<std::pair<std::string, std::string>> old;
    old.reserve(keys + 1);
    for (int i = 0; i < keys; ++i)
      old.emplace_back(fmt::format("ath{}_key{}", i % 4, i), fmt::format("ath{} x y", i % 4));
    old.emplace_back("nvram_ver", "4");
    nvram_set_all(old);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "nvram", "start"}));
  }
  state.counters["keys"] = keys;
}
BENCHMARK(BM_nvram_layout4_upgrade)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
