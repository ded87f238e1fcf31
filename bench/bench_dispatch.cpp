// Whole-process cost of `service <name> start` when change detection skips
// the start, against /bin/true in the same run.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process.h"

namespace {

std::string g_root;

void setup_sandbox() {
  if (!g_root.empty())
    return;
  char tmpl[] = "/tmp/qnbench.XXXXXX";
  g_root = mkdtemp(tmpl);
  setenv("QUENLIT_ROOT", g_root.c_str(), 1);
  std::system(
      ("mkdir -p " + g_root + "/proc-table " + g_root + "/tmp").c_str());
  // One real start records the watched settings; the process then "runs".
  qnbench::run(QN_SERVICE_BIN, {"service", "telnetd", "start"});
  std::ofstream(g_root + "/proc-table/telnetd") << "100\n";
}

void BM_bin_true(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(qnbench::run("/bin/true", {"true"}));
}
BENCHMARK(BM_bin_true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_service_skipped_start(benchmark::State &state) {
  setup_sandbox();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        qnbench::run(QN_SERVICE_BIN, {"service", "telnetd", "start"}));
}
BENCHMARK(BM_service_skipped_start)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_service_listing(benchmark::State &state) {
  setup_sandbox();
  for (auto _ : state)
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service"}));
}
BENCHMARK(BM_service_listing)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
