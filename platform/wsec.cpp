/*
 * Resets WPA passphrases to their factory values and deletes the keys of a WDS link, all through
 * nvram settings whose names are built from the interface or the radio and link numbers.
 */
#include "platform/wsec.h"

#include <array>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

const std::string* factory_default(std::string_view key) {
  for (const auto& [k, v] : nvram_defaults())
    if (k == key) return &v;
  return nullptr;
}

void reset_passphrase(const std::string& ifname) {
  std::string key = ifname + "_wpa_psk";
  const std::string* def = factory_default(key);
  // A passphrase that already equals its default is not written again.
  if (def != nullptr && nvram_safe_get(key) != *def) nvram_set(key, *def);
}

}  // namespace

void setWifiPass() {
  int radios = getdevicecount();
  for (int i = 0; i < radios; ++i) {
    std::string ifname = "wlan" + std::to_string(i);
    reset_passphrase(ifname);
    // With wlan0_vifs "wlan0.1 wlan0.2" this resets wlan0.1_wpa_psk and wlan0.2_wpa_psk.
    for (const auto& v : foreach_words(nvram_safe_get(ifname + "_vifs"))) reset_passphrase(v);
  }
}

void del_wds_wsec(int radio, int index) {
  static constexpr std::array<const char*, 4> kFields = {"akm", "crypto", "wpa_psk",
                                                          "security_mode"};
  for (const char* f : kFields) {
    // Radio 0 and link 1 give wlan0_wds1_akm for the first field.
    std::string key = fmt::sprintf("wlan%d_wds%d_%s", radio, index, f);
    // Most links have none of these; a read spares a write per key.
    if (nvram_exists(key)) nvram_unset(key);
  }
}

void strspcattach(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}
