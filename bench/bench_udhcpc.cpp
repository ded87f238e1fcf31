// Whole-process cost of a DHCP lease event, /tmp/udhcpc bound: the state
// keys, the interface, the routes, the resolver files, the dependent
// restarts (DNS server included) and the firewall build, as the client's
// event script runs it. Each round brings a new address, so every round
// is a lease that changed and runs the whole completion.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

void sandbox() {
  static qnbench::Sandbox s;
  static bool loaded = [] {
    load_defaults();
    nvram_set("wan_proto", "dhcp");
    nvram_set("wan_ifname", "eth1");
    sys::mkdir_p("/sys/class/net/eth1");
    sys::mkdir_p("/sys/class/net/br0");
    sys::write_file("/proc/uptime", "1000.00 0\n");
    setenv("interface", "eth1", 1);
    setenv("subnet", "255.255.255.0", 1);
    setenv("router", "198.51.100.1", 1);
    setenv("dns", "192.0.2.53 192.0.2.54", 1);
    setenv("domain", "isp.example", 1);
    setenv("lease", "3600", 1);
    return true;
  }();
  (void)loaded;
}

void BM_udhcpc_bound(benchmark::State& state) {
  sandbox();
  int round = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    setenv("ip", (++round % 2) != 0 ? "198.51.100.20" : "198.51.100.21", 1);
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"/tmp/udhcpc", "bound"}));
  }
  state.counters["wanup"] = nvram_match("wanup", "1");
}
BENCHMARK(BM_udhcpc_bound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
