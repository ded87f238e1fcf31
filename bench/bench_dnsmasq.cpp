// Whole-process cost of a DNS server start: the factory LAN, and a LAN
// with a full table of static leases (each lease also goes into the hosts
// file, which is searched once per name).

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "bench/process.h"
#include "platform/nvram.h"

namespace {

void sandbox() {
  static qnbench::Sandbox s;
  static bool loaded = [] {
    load_defaults();
    return true;
  }();
  (void)loaded;
}

void BM_dnsmasq_start(benchmark::State& state) {
  sandbox();
  const int leases = static_cast<int>(state.range(0));
  std::string list;
  for (int i = 0; i < leases; ++i)
    list += fmt::format("02:00:00:00:{:02x}:{:02x}=host{}=10.0.{}.{}=1440 ", i / 256, i % 256, i,
                        i / 250, 2 + i % 250);
  nvram_set("lan_netmask", "255.255.0.0");
  nvram_set("static_leasenum", std::to_string(leases));
  nvram_set("static_leases", list);
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "dnsmasq", "start"}));
  state.counters["leases"] = leases;
}
BENCHMARK(BM_dnsmasq_start)->Arg(0)->Arg(250)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
