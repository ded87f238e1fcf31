#include "vpn/openvpn_common.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "vpn/vpn.h"

namespace ovpn {

namespace {

// Directives that make OpenVPN run a program, load code, read another
// configuration file or widen what its scripts may do.
constexpr std::array<std::string_view, 16> kRouterOwn = {
    "up",
    "down",
    "route-up",
    "route-pre-down",
    "ipchange",
    "tls-verify",
    "client-connect",
    "client-disconnect",
    "learn-address",
    "auth-user-pass-verify",
    "plugin",
    "config",
    "script-security",
    "iproute",
    "tls-export-cert",
    "up-delay-script",
};

// The directive a configuration line names, as OpenVPN reads it: the first
// token without its quotes and escapes, and without a leading "--".
std::string directive(std::string_view line) {
  std::string_view t = trim(line);
  std::string d;
  for (char c : t) {
    if (c == ' ' || c == '\t') break;
    if (c == '"' || c == '\'' || c == '\\') continue;
    d += c;
  }
  if (d.rfind("--", 0) == 0) d.erase(0, 2);
  return d;
}

}  // namespace

std::string static_cipher(std::string_view key) {
  std::string c = val::setting(kTag, key, kWord, room("cipher"));
  std::string upper = c;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto ends = [&upper](std::string_view tail) {
    return upper.size() >= tail.size() &&
           upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends("-GCM") || ends("-CCM") || ends("POLY1305")) {
    val::refuse(kTag, key, "a cipher of a static key (GCM, CCM and Poly1305 need TLS)");
    c.clear();
  }
  return c.empty() ? "AES-256-CBC" : c;
}

void tls_key(ConfFile& f, std::string_view prefix, std::string_view dir, int direction) {
  std::string p(prefix);
  std::string key = p + "_tlsauth";
  if (nvram_safe_get(key).empty()) return;
  std::string file = std::string(dir) + "/ta.key";
  if (nvram_matchi(p + "_tls_btn", 1)) f.line("tls-crypt %s", file);
  if (!nvram_matchi(p + "_tls_btn", 0)) return;
  if (nvram_match(p + "_auth", "none")) {
    val::refuse(kTag, key, "used with " + p + "_auth none (tls-auth signs with that digest)");
    return;
  }
  f.line("tls-auth %s %d", file, direction);
}

bool is_udp(std::string_view proto) { return proto == "udp" || proto == "udp4" || proto == "udp6"; }

bool has_tls_ciphers(std::string_view value) { return !value.empty() && value != "0"; }

void data_ciphers(ConfFile& f, std::string_view prefix) {
  std::string list;
  for (int i = 1; i <= 3; ++i) {
    std::string key = fmt::sprintf("%s_dc%d", std::string(prefix), i);
    std::string c = val::setting(kTag, key, {kWord.ok, "a cipher name"}, room("data-ciphers"));
    if (c.empty() || c.find(':') != std::string::npos) continue;
    // Only names join the list: an empty first one would open it with ':'.
    list += list.empty() ? c : ":" + c;
  }
  if (list.size() > 127) list.resize(127);
  if (!list.empty()) f.line("data-ciphers %s", list);
}

void compression(ConfFile& f, std::string_view prefix) {
  std::string key = std::string(prefix) + "_lzo";
  std::string v = nvram_safe_get(key);
  if (v == "off") return;
  if (v == "compress lz4" || v == "compress lz4-v2" || v == "compress") {
    f.line("%s", v);
    return;
  }
  std::string w = val::setting(kTag, key, kWord, room("comp-lzo"));
  if (!w.empty()) f.line("comp-lzo %s", w);
}

void free_text(ConfFile& f, std::string_view key) {
  std::string v = nvram_safe_get(key);
  for (std::string_view l : split_lines(v)) {
    std::string line(l);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // OpenVPN takes a tab for a blank; a tab in the owner's text is no
    // reason to lose the line.
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (line.size() > kLineMax) {
      val::refuse(kTag, key,
                  fmt::sprintf("lines of at most %zu characters (one was left out)", kLineMax));
      continue;
    }
    std::string d = directive(line);
    if (std::find(kRouterOwn.begin(), kRouterOwn.end(), d) != kRouterOwn.end()) {
      val::refuse_entry(kTag, key, line, "the programs OpenVPN runs are the router's own");
      continue;
    }
    f.line("%s", line);
  }
}

bool key_file(std::string_view path, std::string_view key, mode_t mode) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return true;
  ConfFile k(path, mode, kTag);
  // The firmware's openvpn reads a PKCS#12 bundle as the base64 text the
  // setting keeps; the stock one reads the binary bundle.
  if (path.ends_with(".p12") && board_stock_daemons()) {
    auto bytes = val::base64_decode(v);
    if (!bytes) {
      qn_loginfo(kTag, "%s is not a base64 PKCS#12 bundle, left out for the stock daemon\n",
                 std::string(key));
      sys::remove(path);
      return false;
    }
    v = *bytes;
  }
  k.verbatim(v);
  return k.write();
}

}  // namespace ovpn

int run_openvpn(std::string_view program, std::string_view name) {
  std::string conf = fmt::sprintf("/tmp/%s/openvpn.conf", std::string(name));
  int r = 0;
  if (nvram_matchi("use_crypto", 1)) {
    insmod("cryptodev");
    r = eval_va(program, "--config", conf, "--daemon", "--engine", "cryptodev");
  } else {
    rmmod("cryptodev");
    r = eval_va(program, "--config", conf, "--daemon");
  }
  qn_logstart("openvpn", r);
  return r;
}
