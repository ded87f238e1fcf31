// Whole-process cost of a shaping start (`service qos start`) with 50
// services, 50 MAC clients and 50 address clients: the tree, 100 client
// class sets and every client's service filters.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

// The Sandbox comes first: its constructor points QUENLIT_ROOT at the temporary root and resets
// the store, so load_defaults() fills that root and not the host's.
qnbench::Sandbox& sandbox() {
  static qnbench::Sandbox s;
  static bool loaded = [] {
    load_defaults();
    return true;
  }();
  (void)loaded;
  return s;
}

void BM_qos_start(benchmark::State& state) {
  auto& sb = sandbox();
  const int n = static_cast<int>(state.range(0));
  std::string svcs, macs, ips;
  static const char* kTypes[] = {"tcp", "udp", "both", "l7", "p2p"};
  static const int kLevels[] = {10, 20, 30, 40, 100};
  for (int i = 0; i < n; ++i) {
    // Type and level share the index i % 5, so each type keeps one level: i = 7 gives "svc7 both
    // 2070:2079 30". Each service covers ten ports and no two ranges overlap.
    svcs += fmt::format("svc{} {} {}:{} {} | ", i, kTypes[i % 5], 2000 + i * 10, 2009 + i * 10,
                        kLevels[i % 5]);
    macs += fmt::format("02:00:00:00:01:{:02x} 1000 2000 client{} 0 30 | ", i, i);
    // Starting at .100, the last octet stays within 254 for n up to 155.
    ips += fmt::format("192.168.1.{} 1000 2000 0 0 | ", 100 + i);
  }
  std::filesystem::create_directories(sb.root + "/sys/class/net/eth1");
  nvram_set("wan_proto", "static");
  nvram_set("wan_ifname", "eth1");
  nvram_set("wshaper_enable", "1");
  nvram_set("wshaper_dev", "WAN");
  nvram_set("wshaper_uplink", "10000");
  nvram_set("wshaper_downlink", "50000");
  nvram_set("svqos_svcs", svcs);
  nvram_set("svqos_macs", macs);
  nvram_set("svqos_ips", ips);
  nvram_set("svqos_pkts", "ACK | SYN | ICMP");
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    state.PauseTiming();
    // The previous round's trace is deleted off the clock, so no round pays for its growth.
    std::filesystem::remove(sb.root + "/trace");
    state.ResumeTiming();
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "qos", "start"}));
  }
  state.counters["clients"] = 2 * n;
}
// Wall time is used because the work runs in a child, whose CPU time the benchmark's own clock
// does not count.
BENCHMARK(BM_qos_start)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
