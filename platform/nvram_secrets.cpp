// Which settings hold secrets, and the filter that keeps their values out
// of the system log, the sandbox's trace and the settings preview.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

enum class Match { Whole, Prefix, Suffix };

struct SecretSetting {
  std::string_view name;
  Match match = Match::Whole;
  // A list of accounts: the field that is the secret, and the characters
  // that end an entry and a field. -1: the whole value is the secret.
  int field = -1;
  std::string_view entry_ends = {};
  std::string_view field_ends = {};
  // Fields separated by runs of blanks; otherwise each separator ends a
  // field, an empty one too, as the daemon's writer counts them.
  bool blank_runs = false;
};

// The one list. A setting a handler writes into a file of mode 0600, or
// gives a daemon as a password, belongs here.
constexpr SecretSetting kSecretSettings[] = {
    // The web account (MD5-crypt forms), also the remote shells' account.
    {"http_username"},
    {"http_passwd"},
    {"http_factory_username"},
    {"http_factory_passwd"},
    // The WAN's PPP accounts (ppp_passwd, ppp_passwd_1) and dynamic DNS
    // (ddns_passwd, ddns_passwd_<n>, ddns_passwd_buf).
    {"ppp_passwd", Match::Prefix},
    {"ddns_passwd", Match::Prefix},
    // VPN server and client: keys, static keys, PKCS#12 bundles, passwords.
    {"openvpn_key"},
    {"openvpn_tlsauth"},
    {"openvpn_static"},
    {"openvpn_pkcs12"},
    {"openvpncl_key"},
    {"openvpncl_tlsauth"},
    {"openvpncl_static"},
    {"openvpncl_pkcs12"},
    {"openvpncl_pass"},
    {"openvpncl_scrmblpw"},
    // PPTP server: lines "client server secret address"; its RADIUS secret.
    {"pptpd_auth", Match::Whole, 2, "\n", " \t", true},
    {"pptpd_radpass"},
    // PPPoE server: entries "user:password:address:on"; the RADIUS secrets
    // (pppoeserver_sharedkey, pppoeserver_sharedkey_backup).
    {"pppoeserver_chaps", Match::Whole, 1, " \t\n", ":"},
    {"pppoeserver_sharedkey", Match::Prefix},
    // Hotspot gateway and captive portals; user=secret words of the
    // hotspot's local accounts.
    {"chilli_pass"},
    {"chilli_uamsecret"},
    {"chilli_macpasswd", Match::Prefix},
    {"hotss_secret"},
    {"hotss_remotekey"},
    {"fon_userlist", Match::Whole, 1, " \t\n", "="},
    {"wd_password"},
    {"NC_Password"},
    {"hsiab_device_password"},
    // SNMP communities, the OSPF password, the SSH host keys.
    {"snmpd_rocommunity"},
    {"snmpd_rwcommunity"},
    {"routing_ospf_passwd"},
    {"sshd_rsa_host_key"},
    {"sshd_dss_host_key"},
    // Wireless, per interface (<if>_...): passphrases, RADIUS secrets, WEP
    // keys, the 802.1X passwords and private keys of a station.
    {"_wpa_psk", Match::Suffix},
    {"_radius_key", Match::Suffix},
    {"_radius2_key", Match::Suffix},
    {"_acct_key", Match::Suffix},
    {"_key1", Match::Suffix},
    {"_key2", Match::Suffix},
    {"_key3", Match::Suffix},
    {"_key4", Match::Suffix},
    {"8021xpasswd", Match::Suffix},
    {"8021xprv", Match::Suffix},
};

// Shorter runs are not looked for: hiding every "1" or "on" of a log line
// would say nothing and hide what the line is about.
constexpr std::size_t kShortest = 4;

// Every setting of the store passes here when the secrets are gathered (a
// few thousand keys against the list): the first or last character turns
// nearly all of them away before any comparison of the whole name.
const SecretSetting* find(std::string_view key) {
  if (key.empty()) return nullptr;
  for (const auto& s : kSecretSettings) {
    bool hit = false;
    switch (s.match) {
      case Match::Whole: hit = key.size() == s.name.size() && key[0] == s.name[0] && key == s.name; break;
      case Match::Prefix: hit = key[0] == s.name[0] && key.starts_with(s.name); break;
      case Match::Suffix:
        hit = key.size() > s.name.size() && key.back() == s.name.back() && key.ends_with(s.name);
        break;
    }
    if (hit) return &s;
  }
  return nullptr;
}

// The runs of text that must not be shown, of one secret setting's value.
void secret_words(const SecretSetting& s, std::string_view value, std::vector<std::string>& out) {
  auto keep = [&](std::string_view w) {
    if (w.size() >= kShortest) out.emplace_back(w);
  };
  if (s.field < 0) {
    keep(value);
    return;
  }
  for (auto entry : split(value, AnyOf{s.entry_ends})) {
    auto fields = s.blank_runs ? words(entry, s.field_ends) : split(entry, AnyOf{s.field_ends});
    if (static_cast<std::size_t>(s.field) < fields.size()) keep(fields[static_cast<std::size_t>(s.field)]);
  }
}

}  // namespace

bool nvram_secret(std::string_view key) { return find(key) != nullptr; }

namespace {

// The runs to hide of these secret values, longest first, so a secret that
// holds another is hidden whole.
std::vector<std::string> hidden_words(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> runs;
  for (const auto& [key, value] : values)
    if (const SecretSetting* s = find(key)) secret_words(*s, value, runs);
  std::sort(runs.begin(), runs.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return runs;
}

std::string hide_words(std::string out, const std::vector<std::string>& words) {
  static constexpr std::string_view kHidden = "<hidden>";
  for (const auto& w : words) {
    for (std::size_t at = out.find(w); at != std::string::npos; at = out.find(w, at + kHidden.size()))
      out.replace(at, w.size(), kHidden);
  }
  return out;
}

}  // namespace

std::string nvram_hide_secrets(std::string_view text) {
  // Copied first: reading the store may replace the text a caller passed
  // (its error message).
  std::string out(text);
  // The runs to hide follow from the secret values alone: made again only
  // when those changed (every word of every command the sandbox records
  // passes here, some 2,000 in a large firewall build).
  static std::vector<std::pair<std::string, std::string>> seen;
  static std::vector<std::string> runs;
  const auto& values = nvram_secret_values();
  if (values != seen) {
    runs = hidden_words(values);
    seen = values;
  }
  if (runs.empty()) return out;
  return hide_words(std::move(out), runs);
}

std::string nvram_hide_secrets(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  return hide_words(std::string(text), hidden_words(values));
}
