// What a value must look like to stand inside one line of the server's
// configuration, the hosts file or the resolver files.
#pragma once

#include <string_view>

#include "platform/inet.h"

namespace dnsnames {


// Every value below ends up inside an option line, between commas or
// slashes; a comma, blank or '#' of its own would change what the line
// means, a line break would add an option.

inline bool chars_in(std::string_view s, std::string_view extra) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

inline bool valid_ifname(std::string_view s) { return !s.empty() && s.size() <= 15 && chars_in(s, "._-"); }
inline bool valid_hostname(std::string_view s) {
  return !s.empty() && s.size() <= 63 && chars_in(s, "._-") && s.front() != '.' && s.front() != '-';
}
// Labels of at most 63 characters: the server refuses a longer one and
// with it the whole file.
inline bool valid_domain(std::string_view s) {
  if (s.empty() || s.size() > 253 || !chars_in(s, ".-_") || s.front() == '.' || s.front() == '-')
    return false;
  size_t label = 0;
  for (char c : s) {
    label = c == '.' ? 0 : label + 1;
    if (label > 63) return false;
  }
  return true;
}
inline bool valid_mac(std::string_view s) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                 c == '*')) {
      return false;
    }
  }
  return true;
}
inline bool valid_address(std::string_view s) {
  if (sv_valid_ipaddr(s)) return true;
  // IPv6 in text form: hex groups, colons, and a dotted IPv4 tail.
  return !s.empty() && s.size() <= 45 && s.find(':') != std::string_view::npos &&
         chars_in(s, ":.");
}
}  // namespace dnsnames
