// Cost of the settings store against an in-process hash map.
//
// The store is filled with a router-sized set of settings (1000 keys) in a
// fresh sandbox; the map holds the same pairs.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"

namespace {

struct Fixture {
  std::string root;
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::string> map;

  Fixture() {
    char tmpl[] = "/tmp/qn-bench-nvram-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("QUENLIT_ROOT", root.c_str(), 1);
    sys::reset_backend_for_tests();
    nvram_reset_for_tests();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 1000; ++i) {
      std::string k = "wlan" + std::to_string(i % 4) + "_setting_" + std::to_string(i);
      std::string v = "value-" + std::to_string(i * 7919);
      pairs.emplace_back(k, v);
      map.emplace(k, v);
      keys.push_back(k);
    }
    nvram_set_all(pairs);
  }
  ~Fixture() {
    nvram_reset_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_nvram_get(benchmark::State& state) {
  auto& f = fx();
  std::size_t i = 0;
  for (auto _ : state) {
    auto v = nvram_get(f.keys[i++ % f.keys.size()]);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_nvram_get);

void BM_unordered_map_get(benchmark::State& state) {
  auto& f = fx();
  std::size_t i = 0;
  for (auto _ : state) {
    // The same work a caller gets from nvram_get: find and copy out.
    auto it = f.map.find(f.keys[i++ % f.keys.size()]);
    std::optional<std::string> v;
    if (it != f.map.end()) v = it->second;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_unordered_map_get);

void BM_nvram_set(benchmark::State& state) {
  auto& f = fx();
  std::size_t i = 0;
  for (auto _ : state) {
    // Alternating values so that every call is a real write.
    nvram_set(f.keys[i % 50], ((i / 50) & 1) ? "on" : "off");
    ++i;
  }
}
BENCHMARK(BM_nvram_set);

void BM_nvram_states_unchanged(benchmark::State& state) {
  auto& f = fx();
  std::string list;
  for (int i = 0; i < 20; ++i) list += (i ? " " : "") + f.keys[i * 37];
  nvram_states(list);
  for (auto _ : state) benchmark::DoNotOptimize(nvram_states(list));
}
BENCHMARK(BM_nvram_states_unchanged);

}  // namespace

BENCHMARK_MAIN();
