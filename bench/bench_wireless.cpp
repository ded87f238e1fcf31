// Whole-process cost of `service configurewifi start` on a board with two
// mac80211 radios of eight virtual interfaces each (WPA2 on every one),
// and the element decoder over the networks of a full survey table.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/process.h"
#include "platform/nvram.h"
#include "platform/system.h"
#include "wireless/survey.h"

namespace {

// Fills the store and the board file once per process. The Sandbox must exist before the first
// write, since its constructor selects the root and resets the backend and the store; the settings
// then stay for every later call.
void sandbox() {
  static qnbench::Sandbox s;
  static bool ready = [] {
    load_defaults();
    sys::write_file("/etc/board",
                    "radio=0 ath9k phy=0 bands=2g chains=3/3 mac=02:00:5e:20:00:01 caps=ldpc,stbc\n"
                    "radio=1 ath10k phy=1 bands=2g,5g chains=3/3 mac=02:00:5e:20:00:02 "
                    "caps=ac,ldpc,stbc,vht160\n");
    nvram_set("lan_ifname", "br0");
    for (int r = 0; r < 2; ++r) {
      std::string dev = fmt::format("wlan{}", r);
      std::string vifs;
      // The separator goes in front of every name but the first, giving "wlan0.1 wlan0.2" and so
      // on up to "wlan0.8" with no stray blank.
      for (int k = 1; k <= 8; ++k) vifs += fmt::format("{}{}.{}", k > 1 ? " " : "", dev, k);
      nvram_set(dev + "_vifs", vifs);
      nvram_set(dev + "_channel", r == 0 ? "2437" : "5180");
      nvram_set(dev + "_channelbw", r == 0 ? "20" : "80");
      // k = 0 is the radio's own interface and 1 to 8 are the names listed in _vifs, so nine
      // interfaces per radio get a full set of keys: "wlan1_ssid" for k = 0, "wlan1.3_ssid" for k
      // = 3.
      for (int k = 0; k <= 8; ++k) {
        std::string name = k == 0 ? dev : fmt::format("{}.{}", dev, k);
        nvram_set(name + "_ssid", "net-" + name);
        nvram_set(name + "_akm", "psk2");
        nvram_set(name + "_crypto", "aes");
        nvram_set(name + "_wpa_psk", "passphrase-" + name);
        nvram_set(name + "_macmode", "allow");
        nvram_set(name + "_maclist", "00:11:22:33:44:55 00:11:22:33:44:66");
      }
    }
    return true;
  }();
  (void)ready;
}

void BM_configurewifi_start(benchmark::State& state) {
  sandbox();
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    benchmark::DoNotOptimize(qnbench::run(QN_SERVICE_BIN, {"service", "configurewifi", "start"}));
  state.counters["radios"] = 2;
  // Counts the listed virtual interfaces only; the two radios' own interfaces are configured as
  // well, which makes 18.
  state.counters["vifs"] = 16;
}
BENCHMARK(BM_configurewifi_start)->Unit(benchmark::kMillisecond)->UseRealTime();

// The elements of one busy network: name, rates, RSN, WPA, WPS, WMM, HT and
// VHT capabilities and operation, country, a vendor element.
std::vector<uint8_t> network_ies(int i) {
  std::vector<uint8_t> b;
  // Appends one element as id, length, body. The length is a single byte, so a body over 255 bytes
  // would be cut to a wrong length and shift everything decoded after it; the bodies below stay
  // far shorter.
  auto el = [&](uint8_t id, std::vector<uint8_t> body) {
    b.push_back(id);
    b.push_back(static_cast<uint8_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
  };
  std::string name = fmt::format("network-{}", i);
  el(0, std::vector<uint8_t>(name.begin(), name.end()));
  el(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24});
  // Cycles through 1 to 11: i = 10 gives 11 and i = 11 starts again at 1.
  el(3, {static_cast<uint8_t>(1 + i % 11)});
  el(5, {0, 2, 0, 0});
  el(7, {'D', 'E', 0x20, 1, 13, 20});
  el(48, {1, 0, 0, 0x0f, 0xac, 4, 2, 0, 0, 0x0f, 0xac, 4, 0, 0x0f, 0xac, 2, 2, 0, 0, 0x0f, 0xac,
          2, 0, 0x0f, 0xac, 8, 0x0c, 0, 0, 0, 0, 0x0f, 0xac, 6});
  // Three elements in a row carry the id 221, so the decoder has to look into the body to tell
  // them apart.
  el(221, {0, 0x50, 0xf2, 1, 1, 0, 0, 0x50, 0xf2, 2, 1, 0, 0, 0x50, 0xf2, 2, 1, 0, 0, 0x50, 0xf2, 2});
  el(221, {0, 0x50, 0xf2, 4, 0x10, 0x4a, 0, 1, 0x10});
  el(221, {0, 0x50, 0xf2, 2, 1, 1, 0, 3, 0xa4, 0, 0});
  std::vector<uint8_t> ht(26, 0);
  ht[0] = 0x6e;
  ht[3] = ht[4] = 0xff;
  el(45, ht);
  el(61, std::vector<uint8_t>(22, 0));
  std::vector<uint8_t> vht(12, 0);
  vht[0] = 0x64;
  el(191, vht);
  el(192, {1, 42, 0, 0, 0});
  el(50, {0x30, 0x48, 0x60, 0x6c});
  return b;
}

// Runs inside this process and needs no sandbox. All element buffers are built before the loop, so
// only decoding and the record resets are timed.
void BM_survey_decoder(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> nets;
  nets.reserve(SURVEY_RECORDS);
  for (int i = 0; i < SURVEY_RECORDS; ++i) nets.push_back(network_ies(i));
  std::vector<SurveyRecord> table(SURVEY_RECORDS);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    for (size_t i = 0; i < nets.size(); ++i) {
      // A fresh record each time, so that nothing decoded in the previous round is carried over.
      table[i] = SurveyRecord{};
      int rate = 0;
      parse_ies(nets[i].data(), nets[i].size(), table[i], rate, 0);
      // The decoder hands the rate back through its own reference argument, so it is copied into
      // the record here.
      table[i].rate = rate;
    }
    benchmark::DoNotOptimize(table.data());
  }
  // One iteration decodes the whole table; divide the time by this count for the cost per network.
  state.counters["networks"] = SURVEY_RECORDS;
}
// No UseRealTime here: the work is done in this process, so its own CPU time is the right measure.
BENCHMARK(BM_survey_decoder)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
