// Settings of the hotspot and the portals read through the project's
// checks, in the forms their files take: each returns the value, or "" with
// the one log line of a refusal (an empty setting gives "" silently).
#pragma once

#include <string>
#include <string_view>

#include "platform/values.h"

namespace hotspot {

inline constexpr const char* kChilliTag = "chilli";
inline constexpr const char* kWifidogTag = "wifidog";
inline constexpr const char* kSplashTag = "splashd";

// An interface name.
std::string iface(std::string_view tag, std::string_view key);
// A host: a name or an IPv4 address.
std::string host(std::string_view tag, std::string_view key);
// A password or shared secret: one word without a double quote, so the
// daemon reads all of it and nothing else.
std::string secret(std::string_view tag, std::string_view key);
// A URL or a path: the same.
std::string url(std::string_view tag, std::string_view key);
// The scheme of the operator's portal URLs: letters and digits, "https"
// when the setting is empty or refused.
std::string url_scheme(std::string_view tag, std::string_view key);
// An identifier placed into names, URL queries and the SSID: one word of
// letters, digits, '-', '_' and '.'.
std::string ident(std::string_view tag, std::string_view key);
// An IPv4 network "a.b.c.d[/n]".
std::string net(std::string_view tag, std::string_view key);
// A list the daemon reads as one value: a single line.
std::string list(std::string_view tag, std::string_view key);
// One word (a name the daemon reads up to the first blank).
std::string word(std::string_view tag, std::string_view key);
// A blank-separated list of which every word passes `ok`: the words that
// do, joined by single blanks; each other word is left out with a log line.
std::string words(std::string_view tag, std::string_view key, val::Check ok,
                  std::string_view what);
// A decimal number from lo to hi, as text.
std::string number(std::string_view tag, std::string_view key, long long lo, long long hi);

}  // namespace hotspot
