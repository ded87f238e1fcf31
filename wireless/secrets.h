// Keys, secrets and network names of the daemons' files: read through the
// checks of platform/values.h, refused with one log line that never shows
// the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/values.h"

class ConfFile;

namespace wifi {

// A WPA passphrase (8 to 63 printable characters) or a 64-digit hex key,
// read with val::setting_required: an unset one is refused too.
inline constexpr val::Kind kPsk{
    [](std::string_view v) { return v.size() == 64 ? val::wpa_psk(v) : val::wpa_passphrase(v); },
    "a passphrase of 8 to 63 characters or a key of 64 hex digits"};
// A shared secret, identity or password that stays on its line, read as
// val::setting(tag, key, kSecret, kSecretMax): a refusal names the key only.
// The daemons read a line in fixed pieces (4096 bytes for the
// authenticator, under 2000 for a network line of the supplicant) and take
// whatever follows as a line of its own; no peer takes a secret longer than
// 255 bytes (a RADIUS attribute holds 253).
inline constexpr val::Kind kSecret{val::single_line, "a secret on one line"};
inline constexpr size_t kSecretMax = 255;

// A network name of 1 to 32 bytes, the most either daemon takes, checked
// with val::required: an empty one is refused too.
inline constexpr val::Kind kSsid{[](std::string_view v) { return !v.empty() && v.size() <= 32; },
                                 "a network name of 1 to 32 bytes"};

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
