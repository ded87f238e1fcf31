// Whole-process cost of `service firewall start` in the sandbox: factory
// defaults, a large configuration (1,000 port-range forwards, 200 port
// forwards, 200 one-to-one translations, 20 restriction groups of 50
// addresses) and the same tenfold, with the size of the rule file; and the
// same on a board whose kernel lacks the router's own extensions
// (netfilter=none), where the writer checks every line and leaves some out.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

std::string entries(int n, const char* fmt_text) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += ' ';
    out += fmt::format(fmt::runtime(fmt_text), i, 1 + i % 250, 1000 + i * 3 % 60000);
  }
  return out;
}

// A fresh sandbox with the factory defaults, a static WAN up and `scale`
// times the large configuration (0: defaults only); `stock` gives it a
// stock kernel's board.
std::string make_root(int scale, bool stock = false) {
  // In a RAM file system when the machine has one, as the router's /tmp
  // is: on a disk, replacing a file of 467 kB by a rename has the file
  // system write it out and discard the old blocks, a cost of the
  // machine's disk (a millisecond and more), not of the build.
  char shm[] = "/dev/shm/qnbenchfw.XXXXXX";
  char tmp[] = "/tmp/qnbenchfw.XXXXXX";
  const char* made = mkdtemp(shm);
  if (made == nullptr) made = mkdtemp(tmp);
  std::string root = made;
  for (const char* d : {"/tmp", "/proc-table", "/sys/class/net/eth0", "/sys/class/net/eth1",
                        "/sys/class/net/br0"})
    std::filesystem::create_directories(root + d);
  if (stock) {
    std::filesystem::create_directories(root + "/etc");
    std::ofstream(root + "/etc/board") << "netfilter=none\n";
  }
  setenv("QUENLIT_ROOT", root.c_str(), 1);
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
  load_defaults();
  if (scale > 0) {
    nvram_set("wan_proto", "static");
    nvram_set("wan_ifname", "eth1");
    nvram_set("wan_ipaddr", "198.51.100.2");
    nvram_set("wan_netmask", "255.255.255.0");
    nvram_set("forward_port", entries(1000 * scale, "fp{0}:on:both:{2}:{2}>{1}"));
    nvram_set("forward_spec", entries(200 * scale, "fs{0}:on:tcp:{2}>192.168.1.{1}:80"));
    nvram_set("forward_ip", entries(200 * scale, "fi{0}:on:203.0.113.{1}:192.168.1.{1}"));
    for (int g = 1; g <= 20; ++g) {
      nvram_set(fmt::format("filter_rule{}", g), fmt::format("$STAT:1$NAME:g{}$DENY:1$$", g));
      std::string ips;
      for (int a = 0; a < 50 * scale; ++a) ips += fmt::format("{} ", 1 + (a * 7 + g) % 250);
      nvram_set(fmt::format("filter_ip_grp{}", g), ips);
    }
  }
  nvram_reset_for_tests();
  return root;
}

void firewall_start(benchmark::State& state, bool stock) {
  int scale = static_cast<int>(state.range(0));
  std::string root = make_root(scale, stock);
  double cpu_total = 0;
  for (auto _ : state) {
    // The trace grows with every run; only the build itself is measured.
    state.PauseTiming();
    std::filesystem::remove(root + "/trace");
    state.ResumeTiming();
    double cpu = 0;
    benchmark::DoNotOptimize(
        qnbench::run(QN_SERVICE_BIN, {"service", "firewall", "start"}, &cpu));
    cpu_total += cpu;
  }
  // On a busy machine the process's CPU time varies far less than the
  // wall time.
  if (state.iterations() > 0)
    state.counters["child_cpu_ms"] = cpu_total / 1000.0 / static_cast<double>(state.iterations());
  std::ifstream f(root + "/tmp/.ipt");
  std::stringstream text;
  text << f.rdbuf();
  std::string ipt = text.str();
  state.counters["ipt_bytes"] = static_cast<double>(ipt.size());
  state.counters["ipt_lines"] =
      static_cast<double>(std::count(ipt.begin(), ipt.end(), '\n'));
  std::filesystem::remove_all(root);
}

void BM_firewall_start(benchmark::State& state) { firewall_start(state, false); }
void BM_firewall_start_stock_kernel(benchmark::State& state) { firewall_start(state, true); }

BENCHMARK(BM_firewall_start)
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_firewall_start_stock_kernel)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
