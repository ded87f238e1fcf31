// Mesh parameters, switching radios on and off, the radio schedule daemon
// and the wireless daemon.
#include <fmt/format.h>

#include <string>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "platform/wireless.h"
#include "services/hooks.h"
#include "wireless/common.h"
#include "wireless/wireless.h"

using wifi::key;

namespace {

// The name does double duty: it is the parameter word given to iw and, behind the interface name,
// the nvram key that overrides it. Both fields are text because they go to iw as they stand.
struct MeshParam {
  const char* name;
  const char* def;
};

// An entry is applied even when its setting is unset, so clearing a setting puts the default back
// on the next run. The names reach iw letter for letter and must keep iw's own spelling, odd ones
// included.
constexpr MeshParam kMeshParams[] = {
    {"mesh_fwding", "1"},
    {"mesh_retry_timeout", "100"},
    {"mesh_confirm_timeout", "100"},
    {"mesh_holding_timeout", "100"},
    {"mesh_max_peer_links", "255"},
    {"mesh_max_retries", "3"},
    {"mesh_ttl", "31"},
    {"mesh_element_ttl", "31"},
    {"mesh_auto_open_plinks", "1"},
    {"mesh_hwmp_max_preq_retries", "4"},
    {"mesh_path_refresh_time", "1000"},
    {"mesh_min_discovery_timeout", "100"},
    {"mesh_hwmp_active_path_timeout", "5000"},
    {"mesh_hwmp_preq_min_interval", "10"},
    {"mesh_hwmp_net_diameter_traversal_time", "50"},
    {"mesh_hwmp_rootmode", "0"},
    {"mesh_hwmp_rann_interval", "5000"},
    {"mesh_gate_announcements", "0"},
    {"mesh_sync_offset_max_neighor", "10"},
    {"mesh_rssi_threshold", "0"},
    {"mesh_hwmp_active_path_to_root_timeout", "6000"},
    {"mesh_hwmp_confirmation_interval", "5000"},
    {"mesh_power_mode", "active"},
    {"mesh_awake_window", "10"},
    {"mesh_plink_timeout", "0"},
    {"mesh_nolearn", "0"},
    {"mesh_connected_to_gate", "0"},
    {"mesh_connected_to_as", "0"},
};

// What the mesh parameters take: a power mode word, or a number the tool
// reads into its 32-bit field.
constexpr val::Kind kMeshPowerMode{
    [](std::string_view v) { return v == "active" || v == "light" || v == "deep"; },
    "a value of this mesh parameter"};
constexpr val::Kind kMeshNumber{
    [](std::string_view v) { return val::in_range(v, -1000000000, 4294967295LL); },
    "a value of this mesh parameter"};

void set_mesh_params(const std::string& ifname) {
  wifi::enter("set_mesh_params");
  // <if>_<name>, the default when it is unset or refused.
  for (const auto& p : kMeshParams)
    eval_va(
        "iw", "dev", ifname, "set", "mesh_param", p.name,
        val::setting_or(
            wifi::TAG, fmt::sprintf("%s_%s", ifname, p.name),
            std::string_view(p.name) == "mesh_power_mode" ? kMeshPowerMode : kMeshNumber, p.def));
  wifi::leave("set_mesh_params");
}

// A radio that the board has, else a log line.
bool board_has(int index) {
  // Radios count from 0: on a board with two, 0 and 1 pass and 2 is logged.
  if (index < getdevicecount()) return true;
  qn_loginfo(wifi::TAG, "the board has no radio %d, skipped\n", index);
  return false;
}

// A negative index names no single radio and goes to radio_on as it is, without asking the board.
// A radio that the board lacks is skipped and still gives 0, so callers see no failure.
int switch_on(int index) {
  if (index < 0 || board_has(index)) radio_on(index);
  return 0;
}

int switch_off(int index) {
  if (index < 0 || board_has(index)) radio_off(index);
  return 0;
}

}  // namespace

// Takes the radios one after another, each with its virtual interfaces, and sets the parameters on
// those in mesh mode.
int mesh_params_main(int /*argc*/, char** /*argv*/) {
  wifi::enter("mesh_params_main");
  const int count = getdevicecount();
  for (int n = 0; n < count; ++n) {
    std::string dev = fmt::format("wlan{}", n);
    // Tested before the wait, so a disabled radio costs no time; its virtual interfaces are passed
    // over with it.
    if (nvram_match(key(dev, "net_mode"), "disabled") || nvram_match(key(dev, "mode"), "disabled"))
      continue;
    // Every radio that is not disabled waits here, mesh or not, because one of its virtual
    // interfaces may be a mesh point. Three such radios take at least nine seconds.
    sys::sleep_ms(3000);
    if (nvram_match(key(dev, "mode"), "mesh")) set_mesh_params(dev);
    for (const auto& v : wifi::radio_vifs(dev)) {
      if (v.name.size() > 32) continue;
      std::string m = nvram_safe_get(key(v.name, "mode"));
      if (m != "disabled" && m == "mesh") set_mesh_params(v.name);
    }
  }
  wifi::leave("mesh_params_main");
  return 0;
}

int start_radio_on() { return switch_on(-1); }
int start_radio_on_0() { return switch_on(0); }
int start_radio_on_1() { return switch_on(1); }
int start_radio_on_2() { return switch_on(2); }
int start_radio_off() { return switch_off(-1); }
int start_radio_off_0() { return switch_off(0); }
int start_radio_off_1() { return switch_off(1); }
int start_radio_off_2() { return switch_off(2); }

// Switching has nothing to undo: "stop" of these services does nothing.
int stop_radio_on() { return 0; }
int stop_radio_on_0() { return 0; }
int stop_radio_on_1() { return 0; }
int stop_radio_on_2() { return 0; }
int stop_radio_off() { return 0; }
int stop_radio_off_0() { return 0; }
int stop_radio_off_1() { return 0; }
int stop_radio_off_2() { return 0; }

// Stays idle when all three timers are off or all three radios are disabled. The two tests are
// independent: a timer on radio 0 starts the daemon even if only wlan1 is enabled.
int start_radio_timer() {
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return 0;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return 0;
  pid_t pid = 0;
  log_evalpid({"radio_timer"}, nullptr, 0, &pid);
  return 0;
}

int stop_radio_timer() {
  stop_process("radio_timer", "daemon");
  return 0;
}

