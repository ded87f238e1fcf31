// Dynamic DNS: the update client's configuration for the chosen provider,
// its start and stop, and the record of the last successful update.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "netservices/netservices.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "ddns";
constexpr const char* kDir = "/tmp/ddns";
constexpr const char* kConf = "/tmp/ddns/inadyn.conf";
constexpr const char* kLog = "/tmp/ddns/ddns.log";
constexpr int kCustom = 5;

// The provider of each number of ddns_enable, as the client names it.
// Number 5 is the custom provider (server and path of the owner's).
constexpr std::array<std::string_view, 31> kProviders = {
    "default@dyndns.org",
    "default@freedns.afraid.org",
    "default@zoneedit.com",
    "default@no-ip.com",
    "",
    "dyndns@3322.org",
    "default@easydns.com",
    "default@dnsomatic.com",
    "default@dynu.com",
    "default@dynv6.com",
    "default@freemyip.com",
    "default@changeip.com",
    "default@ovh.com",
    "default@spdyn.de",
    "default@selfhost.de",
    "default@ddnss.de",
    "default@dnsexit.com",
    "default@loopia.com",
    "default@sitelutions.com",
    "default@strato.com",
    "default@tunnelbroker.net",
    "ipv4@nsupdate.info",
    "default@duiadns.net",
    "default@domains.google.com",
    "default@cloudflare.com",
    "default@dnspod.cn",
    "default@duckdns.org",
    "dyndns@he.net",
    "default@cloudxns.net",
    "default@gira.de",
    "default@ipv4.dynv6.com",
};
// Providers that know an account by its token alone (given as the
// password) and one that takes the token as user name and no password.
constexpr bool token_only(int n) { return n == 11 || n == 28; }
constexpr int kNoPassword = 27;
constexpr const char* kNoPasswordText = "nopassword";

struct Keys {
  int n = 0;
  std::string user, passwd, host, wildcard;
  std::string cache;  // "" when the host name cannot name a file
};

std::string key_of(const char* base, int n) {
  return n == 1 ? std::string(base) : qn_sprintf("%s_%d", base, n);
}

// The keys of the provider ddns_enable selects; nullopt when it selects none.
std::optional<Keys> ddns_select_keys() {
  auto n = val::number(nvram_safe_get("ddns_enable"), 1, 31);
  if (!n) return std::nullopt;
  Keys k;
  k.n = static_cast<int>(*n);
  k.user = key_of("ddns_username", k.n);
  k.passwd = key_of("ddns_passwd", k.n);
  k.host = key_of("ddns_hostname", k.n);
  k.wildcard = key_of("ddns_wildcard", k.n);
  // The host name names the cache file, which must stay in its folder.
  std::string host = nvram_safe_get(k.host);
  if (val::path_component(host))
    k.cache = qn_sprintf("%s/%s.cache", kDir, host);
  else if (!host.empty())
    val::refuse(kTag, k.host, "a host name");
  return k;
}

// The provider block. Every value stands in double quotes, where a quote
// would end it and a backslash would take the closing quote away.
void provider_block(ConfFile& f, const Keys& k) {
  if (k.n == kCustom) {
    f.line("custom namecheap {");
    f.line("username = \"%s\"", nvram_safe_get(k.user));
  } else {
    f.line("provider %s {", std::string(kProviders[static_cast<size_t>(k.n - 1)]));
    if (!token_only(k.n)) f.line("username = \"%s\"", nvram_safe_get(k.user));
  }
  if (k.n == kNoPassword)
    f.line("password = \"%s\"", kNoPasswordText);
  else
    f.line("password = \"%s\"", nvram_safe_get(k.passwd));
  if (!k.cache.empty()) f.line("hostname = \"%s\"", nvram_safe_get(k.host));
  f.line("ssl = %s", nvram_match("ddns_ssl", "1") ? "true" : "false");
  if (nvram_match(k.wildcard, "1")) f.line("wildcard = true");
  if (k.n == kCustom) {
    f.line("ddns-server = \"%s\"", nvram_safe_get("ddns_custom_5"));
    f.line("ddns-path = \"%s\"", nvram_safe_get("ddns_path_5"));
  }
  if (nvram_match("ddns_wan_ip", "1"))
    f.line("checkip-command = \"/sbin/service checkwanip main\"");
  f.line("}");
}

// The current values and the snapshot keys of the last successful update.
struct Snap {
  std::string current, snapshot;
};
std::array<Snap, 8> snapshot_pairs(const Keys& k) {
  return {{{"ddns_enable", "ddns_enable_buf"},
           {k.user, "ddns_username_buf"},
           {k.passwd, "ddns_passwd_buf"},
           {k.host, "ddns_hostname_buf"},
           {"ddns_ssl", "ddns_ssl_buf"},
           {k.wildcard, "ddns_wildcard_buf"},
           {"ddns_custom_5", "ddns_custom_buf"},
           {"ddns_path_5", "ddns_path_buf"}}};
}

}  // namespace

int start_ddns() {
  auto k = ddns_select_keys();
  if (!k) return 0;
  sys::private_dir(kDir, 0744);
  // The file holds the account's password.
  ConfFile f(kConf, 0600, kTag);
  f.dialect(kFirmwareInadyn);
  f.forbid("\"\\");
  f.line("period = %s", k->n == 7 ? "900" : "600");
  long long days = val::setting_number(kTag, "ddns_force", 0, 24855, 0);
  f.line("forced-update = %d", days * 86400);
  provider_block(f, *k);
  f.raw("\n");
  if (!f.write()) return 0;

  bool changed = false;
  for (const auto& s : snapshot_pairs(*k))
    if (nvram_safe_get(s.current) != nvram_safe_get(s.snapshot)) changed = true;
  if (changed) {
    nvram_unset("ddns_cache");
    sys::remove(kLog);
    if (!k->cache.empty()) sys::remove(k->cache);
  }
  std::string cached = nvram_safe_get("ddns_cache");
  if (!cached.empty() && !k->cache.empty()) {
    if (val::word(cached)) {
      ConfFile c(k->cache, 0644, kTag);
      c.verbatim(cached);
      c.write();
    } else {
      val::refuse(kTag, "ddns_cache", "an address");
    }
  }
  int status =
      eval_va("inadyn", "--cache-dir=/tmp/ddns", "-e", "ddns_success", "--exec-mode=compat", "-f",
              kConf, "-P", "/var/run/inadyn.pid", "-l", "notice");
  qn_logstart("ddns", status);
  return 0;
}

int stop_ddns() {
  stop_process("inadyn", "dynamic dns daemon");
  if (auto k = ddns_select_keys(); k && !k->cache.empty()) sys::remove(k->cache);
  sys::remove(kLog);
  return 0;
}

int ddns_success_main(int /*argc*/, char** /*argv*/) {
  auto k = ddns_select_keys();
  if (k && !k->cache.empty()) {
    if (auto text = sys::read_file(k->cache)) {
      std::string first(text->substr(0, text->find('\n')));
      if (first.size() > 79) first.resize(79);
      nvram_set("ddns_cache", first);
    }
  }
  if (k) {
    for (const auto& s : snapshot_pairs(*k)) nvram_set(s.snapshot, nvram_safe_get(s.current));
    nvram_async_commit();
  }
  return 0;
}
