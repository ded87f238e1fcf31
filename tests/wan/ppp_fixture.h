// What the PPP link tests share: settings written in-process and the
// ordered effects of a run.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace pppt {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Factory settings, then `base`, then `extra` (later values win).
inline void settings(const qntest::Sandbox& sb, const Settings& base, const Settings& extra = {}) {
  qntest::InProcess in{sb};
  sb.load_defaults(qntest::Factory::table);
  for (const auto& [k, v] : base) nvram_set(k, v);
  for (const auto& [k, v] : extra) nvram_set(k, v);
}

// The effects of a run in order: commands, signals, interface changes,
// name lookups, control-pipe requests and sleeps.
// A run of module loads (or unloads) is one line, "exec insmod a b c".
inline Lines effects(const qntest::Sandbox& sb) {
  Lines out;
  for (auto& l : sb.trace_lines({"exec", "kill", "ifflags", "ifaddr", "resolve", "fifo", "sleep",
                                 "write"})) {
    for (const char* m : {"exec insmod ", "exec rmmod "}) {
      std::string p(m);
      if (l.starts_with(p) && !out.empty() && out.back().starts_with(p)) {
        out.back() += l.substr(p.size() - 1);
        l.clear();
      }
    }
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// Where a link under the root points ("" when it is none).
inline std::string link_of(const qntest::Sandbox& sb, std::string_view router_path) {
  char buf[256] = {};
  ssize_t n = ::readlink(sb.path(router_path).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

inline const std::string kPppModules =
    "exec insmod zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate "
    "ppp_async ppp_synctty ppp_mppe pppox pppoe";

}  // namespace pppt
