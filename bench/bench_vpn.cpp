// Whole-process costs of the VPN and PPP servers: an OpenVPN server start
// (keys, configuration and scripts written, the daemon launched in the
// sandbox), an OpenVPN client start with a policy of 50 lines, and the end
// of a PPPoE session (addpppoetime) against a peer database of 1000 peers,
// which is read and replaced whole under its lock.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"

namespace {

void sandbox() {
  static qnbench::Sandbox s;
  static bool loaded = [] {
    load_defaults();
    return true;
  }();
  (void)loaded;
}

void BM_openvpnserver_start(benchmark::State& state) {
  sandbox();
  std::string pem =
      "-----BEGIN CERTIFICATE-----\n" + std::string(1000, 'A') + "\n-----END CERTIFICATE-----\n";
  for (const char* k : {"openvpn_ca", "openvpn_crt", "openvpn_key", "openvpn_tlsauth"})
    nvram_set(k, pem);
  nvram_set("openvpn_enable", "1");
  nvram_set("openvpn_allowcnwan", "1");
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "openvpnserver", "start"}));
}
BENCHMARK(BM_openvpnserver_start)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_openvpn_client_start_policy(benchmark::State& state) {
  sandbox();
  std::string policy;
  for (int i = 0; i < 50; ++i) policy += fmt::format("192.168.1.{}\n", 10 + i);
  nvram_set("openvpncl_enable", "1");
  nvram_set("openvpncl_remoteip", "198.51.100.7");
  nvram_set("openvpncl_spbr", "1");
  nvram_set("openvpncl_route", policy);
  // `ip rule delete` reports no rule left at once, as on a router.
  sys::mkdir_p("/bin");
  sys::write_file("/bin/ip", "#!/bin/sh\n[ \"$2\" = delete ] && exit 2\nexit 0\n", 0755);
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "openvpn", "start"}));
  sys::remove("/bin/ip");
}
BENCHMARK(BM_openvpn_client_start_policy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_addpppoetime_1000_peers(benchmark::State& state) {
  sandbox();
  std::string db;
  for (int i = 0; i < 1000; ++i)
    db += fmt::format("{}\t\t{}\t\t{}\t\tpeer{}\n", i, i * 10, i * 20, i);
  sys::write_file("/tmp/pppoe_peer.db", db);
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    benchmark::DoNotOptimize(qnbench::run(
        QN_SERVICE_BIN, {"service", "addpppoetime", "main", "peer500", "1", "2", "3"}));
}
BENCHMARK(BM_addpppoetime_1000_peers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
