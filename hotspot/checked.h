// The kinds of value the hotspot daemons' files take beyond the project's
// own (platform/values.h): each is read with val::setting(tag, key, kind),
// which gives the value, or "" with the one log line of a refusal (an empty
// setting gives "" silently).
#pragma once

#include <string_view>

#include "platform/values.h"

namespace hotspot {

inline constexpr const char* kChilliTag = "chilli";
inline constexpr const char* kWifidogTag = "wifidog";
inline constexpr const char* kSplashTag = "splashd";

// A password, a shared secret, a URL or a path: one word without a double
// quote (which the daemons read as the start of a quoted value), so the
// daemon reads all of it and nothing else.
inline constexpr val::Kind kUnquoted{
    [](std::string_view s) { return val::word(s) && s.find('"') == s.npos; },
    "one word without quotes"};
// The scheme of the operator's portal URLs: letters and digits.
inline constexpr val::Kind kScheme{[](std::string_view s) { return val::chars_in(s, ""); },
                                   "a URL scheme"};
// An identifier placed into names, URL queries and the SSID.
inline constexpr val::Kind kIdent{
    [](std::string_view s) { return val::word(s) && val::chars_in(s, "-_."); },
    "an identifier of letters, digits, '-', '_' and '.'"};

// A domain the portal lets clients reach before they log in; the daemon
// keeps at most 64 characters of one.
inline constexpr val::Kind kUamDomain{
    [](std::string_view s) { return s.size() <= 64 && val::domain(s); },
    "a domain name of at most 64 characters"};

// A count or a time of the daemons' own (they read a plain decimal).
inline constexpr val::Range kCount{0, 999999999};

}  // namespace hotspot
