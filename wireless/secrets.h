// Keys, secrets and network names of the daemons' files: read through the
// checks of platform/values.h, refused with one log line that never shows
// the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class ConfFile;

namespace wifi {

// A WPA passphrase (8 to 63 printable characters) or a 64-digit hex key;
// nullopt and a log line for anything else, unset included.
std::optional<std::string> psk_setting(std::string_view tag, std::string_view key);
// A shared secret, identity or password that stays on its line (at most
// 255 bytes, no control character); "" and a log line naming the key
// otherwise.
std::string secret_setting(std::string_view tag, std::string_view key);
// A WEP key in one of the daemons' forms; "" (and a log line when set)
// otherwise.
std::string wep_key_setting(std::string_view tag, std::string_view key);

// A network name of 1 to 32 bytes, the most either daemon takes; false
// with a log line otherwise.
bool ssid_ok(std::string_view tag, std::string_view key, std::string_view ssid);

// The network name line: `plain` ("ssid=%s") when the name is UTF-8 text
// on one line, otherwise `hexform` with the name's bytes in hex, which both
// daemons read. `plain_ok` may narrow the plain form further (a name in
// quotes must not hold one). False, with a log line, for a name that is
// empty or longer than 32 bytes.
bool ssid_line(ConfFile& f, std::string_view tag, std::string_view key, std::string_view ssid,
               const char* plain, const char* hexform, bool (*plain_ok)(std::string_view) = nullptr);

// The bytes of a text in lower-case hex.
std::string to_hex(std::string_view s);

}  // namespace wifi
