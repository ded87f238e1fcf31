#include "wireless/secrets.h"

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/values.h"

namespace wifi {

std::string to_hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    // Without the cast a byte above 0x7f could be negative and index outside kDigits.
    auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 0xf];
  }
  return out;
}

bool ssid_line(ConfFile& f, std::string_view tag, std::string_view key, std::string_view ssid,
               const char* plain, const char* hexform, bool (*plain_ok)(std::string_view)) {
  if (!val::required(tag, key, std::string(ssid), kSsid)) return false;
  if (val::single_line(ssid) && val::utf8(ssid) && (plain_ok == nullptr || plain_ok(ssid)))
    return f.line(plain, std::string(ssid));
  return f.line(hexform, to_hex(ssid));
}

}  // namespace wifi
