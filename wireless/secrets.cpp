#include "wireless/secrets.h"

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace wifi {

std::optional<std::string> psk_setting(std::string_view tag, std::string_view key) {
  std::string v = nvram_safe_get(key);
  if (v.size() == 64 ? val::wpa_psk(v) : val::wpa_passphrase(v)) return v;
  val::refuse(tag, key, "a passphrase of 8 to 63 characters or a key of 64 hex digits");
  return std::nullopt;
}

std::string to_hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0xf];
  }
  return out;
}

bool ssid_ok(std::string_view tag, std::string_view key, std::string_view ssid) {
  if (!ssid.empty() && ssid.size() <= 32) return true;
  val::refuse(tag, key, "a network name of 1 to 32 bytes");
  return false;
}

bool ssid_line(ConfFile& f, std::string_view tag, std::string_view key, std::string_view ssid,
               const char* plain, const char* hexform, bool (*plain_ok)(std::string_view)) {
  if (!ssid_ok(tag, key, ssid)) return false;
  if (val::single_line(ssid) && val::utf8(ssid) && (plain_ok == nullptr || plain_ok(ssid)))
    return f.line(plain, std::string(ssid));
  return f.line(hexform, to_hex(ssid));
}

}  // namespace wifi
