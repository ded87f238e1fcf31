#include "hotspot/checked.h"

#include <fmt/printf.h>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace hotspot {

namespace {

bool host_ok(std::string_view s) { return val::ipv4(s) || val::domain(s); }
bool scheme_ok(std::string_view s) { return val::chars_in(s, ""); }
bool ident_ok(std::string_view s) { return val::word(s) && val::chars_in(s, "-_."); }
// A quote would be read as the start of a quoted value.
bool unquoted_word(std::string_view s) { return val::word(s) && s.find('"') == s.npos; }

}  // namespace

std::string iface(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, val::kIfname);
}

std::string host(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, host_ok, "a host name or address");
}

std::string secret(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, unquoted_word, "one word without quotes");
}

std::string url(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, unquoted_word, "one word without quotes");
}

// Callers put the result straight before "://", so an empty result is replaced here rather than
// passed on.
std::string url_scheme(std::string_view tag, std::string_view key) {
  std::string s = val::setting(tag, key, scheme_ok, "a URL scheme");
  return s.empty() ? "https" : s;
}

std::string ident(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, ident_ok, "an identifier of letters, digits, '-', '_' and '.'");
}

std::string net(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, val::ipv4_net, "an IPv4 network");
}

std::string list(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, val::single_line, "one line");
}

std::string word(std::string_view tag, std::string_view key) {
  return val::setting(tag, key, val::word, "one word");
}

// Each word is judged alone, so one bad entry does not cost the list: "a ? b" with "?" refused
// gives "a b".
std::string words(std::string_view tag, std::string_view key, val::Check ok,
                  std::string_view what) {
  std::string out;
  for (const auto& w : foreach_words(nvram_safe_get(key))) {
    if (!ok(w)) {
      val::refuse_entry(tag, key, w, std::string("not ") + std::string(what));
      continue;
    }
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// An empty setting returns before the refusal, so it logs nothing. With lo 1 and hi 10, "7"
// returns unchanged as text, while "50" is logged and gives "".
std::string number(std::string_view tag, std::string_view key, long long lo, long long hi) {
  std::string v = nvram_safe_get(key);
  if (v.empty() || val::in_range(v, lo, hi)) return v;
  val::refuse(tag, key, fmt::sprintf("a number from %lld to %lld", lo, hi));
  return {};
}

}  // namespace hotspot
