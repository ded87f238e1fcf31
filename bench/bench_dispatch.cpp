// Whole-process cost of `service <name> start` when change detection skips
// the start, against /bin/true in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process.h"

namespace {

// One real start records the watched settings; the process then "runs".
const std::string& setup_sandbox() {
  static qnbench::Sandbox sb;
  static bool ready = [] {
    std::filesystem::create_directories(sb.root + "/proc-table");
    qnbench::run(QN_SERVICE_BIN, {"service", "telnetd", "start"});
    std::ofstream(sb.root + "/proc-table/telnetd") << "100\n";
    return true;
  }();
  (void)ready;
  return sb.root;
}

void BM_bin_true(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qnbench::run("/bin/true", {"true"}));
}
BENCHMARK(BM_bin_true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_service_skipped_start(benchmark::State& state) {
  setup_sandbox();
  for (auto _ : state)
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "telnetd", "start"}));
}
BENCHMARK(BM_service_skipped_start)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_service_listing(benchmark::State& state) {
  setup_sandbox();
  for (auto _ : state) benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service"}));
}
BENCHMARK(BM_service_listing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
