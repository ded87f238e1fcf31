// Settings maintenance: factory defaults, boot clean-up, layout upgrades.
#include "sysinit/maint.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "platform/board.h"
#include "platform/inet.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/version.h"
#include "platform/wsec.h"
#include "services/hooks.h"

namespace {

// Interfaces of this board family, stored in place of the table's values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kIfaceOverrides = {{
    {"lan_ifname", "br0"},
    {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
    {"wan_ifname2", "ixp1"},
    {"wan_ifname", "ixp1"},
    {"wan_default", "ixp1"},
    {"wan_ifnames", "ixp1"},
}};

// Unset at the end of a reset, after the defaults are stored, so a name listed here does not
// survive even if the table has it. The array size must match the number of names: a missing one
// would leave a null pointer for the loop to use.
constexpr std::array<const char*, 30> kLegacyKeys = {
    "ppp_username_1",      "ppp_passwd_1",          "ppp_idletime_1",
    "ppp_demand_1",        "ppp_redialperiod_1",    "ppp_service_1",
    "mpppoe_enable",       "mpppoe_dname",          "hsiab_mode",
    "hsiab_provider",      "hsiab_device_id",       "hsiab_device_password",
    "hsiab_admin_url",     "hsiab_registered",      "hsiab_configured",
    "hsiab_register_ops",  "hsiab_session_ops",     "hsiab_config_ops",
    "hsiab_manual_reg_ops", "hsiab_proxy_host",     "hsiab_proxy_port",
    "hsiab_conf_time",     "hsiab_stats_time",      "hsiab_session_time",
    "hsiab_sync",          "hsiab_config",          "artemis_enable",
    "artemis_SVCGLOB",     "artemis_HB_DB",         "artemis_provisioned",
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// This and set_if_differs write only when something changes, so repeating the clean-up on every
// boot leaves settled keys alone.
void unset_if_set(std::string_view key) {
  if (nvram_exists(key)) nvram_unset(key);
}

void set_if_differs(std::string_view key, std::string_view value) {
  // A missing key is not the same as an empty one: with an empty value the key is still created.
  auto cur = nvram_get(key);
  if (!cur || *cur != value) nvram_set(key, value);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The /www/style/* candidate: the first entry (in sorted order) that is
// not "pwc"; dot files are not matched, as by the shell's "*".
void repair_router_style(bool reset) {
  auto names = sys::list_dir("/www/style");
  // Without a readable style directory the setting is left as it is.
  if (!names) return;
  std::string current = nvram_safe_get("router_style");
  std::string candidate;
  bool found = false;
  for (const auto& n : *names) {
    if (n.empty() || n.front() == '.') continue;
    // A current style of "pwc" counts as found and is kept, although it is never chosen as a
    // replacement.
    if (n == current) found = true;
    if (candidate.empty() && n != "pwc") candidate = n;
  }
  if (found || candidate.empty()) return;
  nvram_set("router_style", candidate);
  // On a reset start_restore_defaults commits later, together with everything else.
  if (!reset) nvram_async_commit();
}

// Entries of `count` blank-separated fields, each ended by "|". Older
// entries with fewer fields (down to `min_fields`) are padded with "0".
// The first entry with fewer fields ends the list.
template <typename Keep>
std::string rewrite_entries(std::string_view value, size_t count, size_t min_fields, Keep keep) {
  std::string out;
  const auto entries = split(value, "|");
  for (size_t i = 0; i < entries.size(); ++i) {
    // The last entry may stand without its "|": it is kept when it has
    // all its fields.
    const bool closed = i + 1 < entries.size();
    auto fields = foreach_words(entries[i]);
    if (!closed && fields.empty()) break;
    if (fields.size() < (closed ? min_fields : count)) break;
    fields.resize(count, "0");
    if (!keep(fields)) continue;
    std::string entry;
    for (const auto& f : fields) {
      entry += f;
      entry += ' ';
    }
    entry += '|';
    if (!out.empty()) out += ' ';
    out += entry;
  }
  return out;
}

// A missing key stays missing. A value already in the current form comes back the same and is not
// written.
void rewrite_key(std::string_view key, std::string (*rewrite)(std::string_view)) {
  auto v = nvram_get(key);
  if (!v) return;
  std::string n = rewrite(*v);
  if (n != *v) nvram_set(key, n);
}

// "ath<digit>..." becomes "wlan<digit>...".
bool is_ath_name(std::string_view w) {
  // The length check comes first because it makes reading the fourth character valid; a bare "ath"
  // is no interface name.
  return w.size() > 3 && starts_with(w, "ath") && w[3] >= '0' && w[3] <= '9';
}

void rename_atheros_keys() {
  for (const auto& [key, value] : nvram_getall()) {
    std::string nkey = key;
    if (is_ath_name(key))
      nkey = "wlan" + key.substr(3);
    else if (starts_with(key, "bat_") && is_ath_name(std::string_view(key).substr(4)))
      nkey = "bat_wlan" + key.substr(7);
    bool changed = nkey != key;
    // Only the interface words change; every other byte of the value (a
    // passphrase with blanks in it) stays as it is.
    std::string nvalue;
    nvalue.reserve(value.size());
    bool first = true;
    for (std::string_view word : split(value, " ")) {
      if (!first) nvalue += ' ';
      first = false;
      if (is_ath_name(word)) {
        nvalue += "wlan";
        nvalue += word.substr(3);
        changed = true;
      } else {
        nvalue += word;
      }
    }
    if (!changed) continue;
    nvram_unset(key);
    nvram_set(nkey, nvalue);
  }
}

// Describes one setting that holds blank-separated entries: the number of fields each entry gets,
// the index of the field with an interface name, and the separator to write between fields. With
// trailing_sep the separator also follows the last field.
struct ListLayout {
  const char* key;
  int fields;
  int converted;
  // Defaults of fields missing from an entry (nullptr: empty).
  std::array<const char*, 10> defaults;
  const char* sep;
  bool trailing_sep;
};

void convert_list(const ListLayout& l) {
  auto v = nvram_get(l.key);
  if (!v || v->empty()) return;
  std::string out;
  for (const auto& entry : foreach_words(*v)) {
    int have = getentrycount(entry);
    std::string e;
    for (int i = 0; i < l.fields; ++i) {
      // Fields past the end of an older entry take their default: a bridgesif entry "br0>ath0>63"
      // ends up as "br0>wlan0>63>0>1>100". Fields beyond the layout's count are dropped.
      std::string f = i < have ? getentrybyidx(entry, i)
                               : std::string(l.defaults[i] != nullptr ? l.defaults[i] : "");
      if (i == l.converted && starts_with(f, "ath")) f = "wlan" + f.substr(3);
      if (i > 0) e += l.sep;
      e += f;
    }
    if (l.trailing_sep) e += l.sep;
    if (!out.empty()) out += ' ';
    out += e;
  }
  if (out != *v) nvram_set(l.key, out);
}

void upgrade_to_layout5() {
  nvram_seti("nvram_ver", 5);
  nvram_seti("block_multicast", 1);
  rename_atheros_keys();
  static const ListLayout kLists[] = {
      {"bridgesif", 6, 1, {nullptr, nullptr, nullptr, "0", "1", "100"}, ">", false},
      {"vlan_tags", 3, 0, {}, ">", false},
      {"static_route", 5, 4, {}, ":", true},
      {"mdhcpd", 5, 0, {}, ">", false},
      {"olsrd_interfaces", 10, 0, {}, ">", false},
  };
  for (const auto& l : kLists) convert_list(l);
  // Saves the renamed keys and the new layout number together.
  nvram_async_commit();
}

// VLAN numbers 16 to 31 of port lists become the thousands form, with
// 18 to 21 renumbered on the way.
void upgrade_to_layout6() {
  nvram_seti("nvram_ver", 6);
  nvram_seti("portvlan_count", 16);
  for (int port = 0; port <= 6; ++port) {
    std::string key = fmt::sprintf("port%dvlans", port);
    auto v = nvram_get(key);
    if (!v) continue;
    std::string out;
    for (const auto& w : foreach_words(*v)) {
      int n = 0;
      auto r = std::from_chars(w.data(), w.data() + w.size(), n);
      std::string nw = w;
      // Only a word that is a number from end to end is converted; others are copied unchanged.
      if (r.ec == std::errc() && r.ptr == w.data() + w.size()) {
        if (n >= 16 && n <= 31) {
          // One switch on the old number, so each is renumbered once. Separate steps in a row
          // could turn 21 into 18 and then 18 into 19.
          switch (n) {
            case 21: n = 18; break;
            case 18: n = 19; break;
            case 19: n = 20; break;
            case 20: n = 21; break;
            default: break;
          }
          // With the renumbering, "1 16 21" becomes "1 16000 18000". The results lie outside 16 to
          // 31, so they would not be converted a second time.
          n *= 1000;
        }
        nw = std::to_string(n);
      }
      if (!out.empty()) out += ' ';
      out += nw;
    }
    if (out != *v) nvram_set(key, out);
  }
  nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
}

}  // namespace

// Brings entries of four or five fields up to six and drops those whose fourth field is "hostapd"
// or "pppd". The minimum of four guarantees that the tested field exists.
std::string rewrite_svqos_macs(std::string_view value) {
  return rewrite_entries(value, 6, 4, [](const std::vector<std::string>& f) {
    return f[3] != "hostapd" && f[3] != "pppd";
  });
}

// Brings entries of three or four fields up to five and drops none for its content.
std::string rewrite_svqos_ips(std::string_view value) {
  return rewrite_entries(value, 5, 3, [](const std::vector<std::string>&) { return true; });
}

namespace {

// The MAC address that system initialisation read from flash at this boot
// is a fact of the hardware, not a setting: a reset must not lose it, or
// the interfaces come up without their addresses until the next boot.
std::vector<std::pair<std::string, std::string>> hardware_facts() {
  std::vector<std::pair<std::string, std::string>> hardware;
  // Only keys that exist are collected, so putting them back does not create empty ones. This must
  // run before nvram_clear.
  for (const char* k : {"et0macaddr", "et0macaddr_safe"})
    if (auto v = nvram_get(k)) hardware.emplace_back(k, *v);
  return hardware;
}

}  // namespace

int start_defaults() {
  std::fputs("restore nvram to defaults\n", stderr);
  auto hardware = hardware_facts();
  nvram_clear();
  nvram_set_all(nvram_defaults());
  // Stored after the table, so the hardware addresses win over defaults of the same name.
  nvram_set_all(hardware);
  free_defaults();
  nvram_commit();
  return 0;
}

int start_restore_defaults() {
  const auto& table = nvram_defaults();
  int brand = getRouterBrand();

  bool reset = !nvram_match("sv_restore_defaults", "0");
  if (nvram_match("product_name", "INSPECTION")) {
    nvram_unset("product_name");
    reset = true;
  }
  if (!nvram_exists("router_name")) reset = true;
  if (reset) {
    // Also the first boot's reset keeps the hardware facts.
    auto hardware = hardware_facts();
    nvram_clear();
    nvram_set_all(hardware);
  }

  int radios = (brand == 43797 || brand == 46106) ? 2 : getdevicecount();

  run_user_scripts(".pf");

  std::set<std::string> present;
  if (!reset)
    for (auto& kv : nvram_getall()) present.insert(std::move(kv.first));
  std::vector<std::pair<std::string, std::string>> fill;
  for (const auto& [key, value] : table) {
    if (!reset && present.count(key) != 0) continue;
    bool overridden = false;
    for (const auto& [k, v] : kIfaceOverrides) {
      if (key == k) {
        fill.emplace_back(key, v);
        overridden = true;
        break;
      }
    }
    if (overridden) continue;
    // Keys of radios the board lacks are not kept.
    if (radios <= 1 && starts_with(key, "wl1_")) continue;
    if (radios <= 2 && starts_with(key, "wl2_")) continue;
    fill.emplace_back(key, value);
  }
  if (!fill.empty() && nvram_set_all(fill) != 0) {
    // Too big for one transaction: store what fits, one by one.
    for (const auto& [k, v] : fill) nvram_set(k, v);
  }
  free_defaults();

  // The built-in account is replaced by its crypt forms, which the remote
  // shells recognise as the factory credentials.
  std::string user = nvram_safe_get("http_username");
  if (user.empty() || user == "admin") {
    nvram_set("http_username", nvram_safe_get("http_factory_username"));
    nvram_set("http_passwd", nvram_safe_get("http_factory_passwd"));
  }

  if (reset) {
    nvram_set("lan_ipaddr", "192.168.1.1");
    if (!nvram_exists("port0vlans")) {
      bool two_vlans = !nvram_exists("vlan2ports") && nvram_exists("vlan1ports") &&
                       nvram_exists("vlan0ports");
      nvram_set("port0vlans", two_vlans ? "1" : "2");
      for (int p = 1; p <= 4; ++p) nvram_nset(two_vlans ? "0" : "1", "port%dvlans", p);
      nvram_set("port5vlans", two_vlans ? "0 1 16000" : "1 2 16000");
    }
  }

  set_if_differs("os_version", std::to_string(FIRMWARE_REVISION));
  for (const char* k : {"shutdown", "probe_working", "probe_blacklist"}) unset_if_set(k);

  if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
    std::string c = nvram_safe_get("clkfreq");
    nvram_set("overclocking", c.substr(0, c.find(',')));
  }

  unset_if_set("flash_active");
  for (const char* k : {"service_running", "ntp_success", "wanup", "sysup"}) set_if_differs(k, "0");
  for (const char* k : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name",
                        "ipv6_get_sip_servers"})
    unset_if_set(k);

  // An old dhcp_start held only the last octet of the first address.
  std::string start = nvram_safe_get("dhcp_start");
  if (start.size() <= 3 && all_digits(start)) {
    if (auto ip = inet_octets(nvram_safe_get("lan_ipaddr")))
      nvram_set("dhcp_start", fmt::sprintf("%d.%d.%d.%s", (*ip)[0], (*ip)[1], (*ip)[2], start));
  }

  if (check_now_boot() != 0) set_if_differs("portprio_support", "0");

  repair_router_style(reset);

  if (reset) {
    for (const char* k : kLegacyKeys) unset_if_set(k);
    setWifiPass();
    nvram_async_commit();
    for (int i = 0; i < 256; ++i) {
      del_wds_wsec(0, i);
      del_wds_wsec(1, i);
    }
  }
  return 0;
}

// Clears leftovers of the last run, brings old spellings to the current ones and then upgrades the
// layout step by step. start_post_sysinit calls it before start_restore_defaults, so a reset there
// also wipes what is written here.
int start_nvram() {
  unset_if_set("wl0_hwaddr");
  set_if_differs("wan_get_dns", "");
  set_if_differs("openvpn_get_dns", "");
  set_if_differs("filter_id", "1");
  set_if_differs("ddns_change", "");
  unset_if_set("action_service");
  set_if_differs("wan_get_domain", "");
  unset_if_set("sshd_keyready");
  for (const char* k : {"ping_ip", "ping_times", "filter_port"}) set_if_differs(k, "");

  // With upnp_clear set, the single port forwards are not looked at; otherwise just those
  // containing "msmsgs" are removed.
  if (nvram_match("restore_defaults", "1") || nvram_match("upnpcas", "1")) {
    nvram_set("upnp_clear", "1");
  } else {
    for (int i = 0; i < 256; ++i) {
      std::string key = fmt::sprintf("forward_port%d", i);
      auto v = nvram_get(key);
      if (v && v->find("msmsgs") != std::string::npos) nvram_unset(key);
    }
  }

  set_if_differs("upnp_wan_proto", "");
  if (check_hw_type() == 6) {
    nvram_set("opo", "0");
    nvram_set("ag0", "0");
  }

  for (int p = 1; p <= 4; ++p) {
    std::string key = fmt::sprintf("svqos_port%dbw", p);
    if (nvram_match(key, "full")) nvram_set(key, "FULL");
  }

  for (int i = 0; i <= 7; ++i) unset_if_set(fmt::sprintf("filter_services%d", i));
  for (const char* k : {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status",
                        "wan_3g_imsi"})
    unset_if_set(k);

  // Old numeric values become words. A value that is already a word matches neither case, so later
  // boots leave it alone.
  for (const char* k : {"openvpn_lzo", "openvpncl_lzo"}) {
    if (nvram_match(k, "0"))
      nvram_set(k, "no");
    else if (nvram_match(k, "1"))
      nvram_set(k, "adaptive");
  }

  for (const char* k : {"vdsl_state", "fromvdsl", "do_reboot"}) unset_if_set(k);
  set_if_differs("auth_time", "0");
  set_if_differs("dist_type", "std");
  unset_if_set("lasthour");

  std::string aqd = nvram_safe_get("svqos_aqd");
  // An empty or unknown name becomes "sfq", the same fallback start_devinit uses. A new queueing
  // discipline has to be added in both places.
  if (aqd != "codel" && aqd != "fq_codel" && aqd != "pie") nvram_set("svqos_aqd", "sfq");

  rewrite_key("svqos_macs", rewrite_svqos_macs);
  rewrite_key("svqos_ips", rewrite_svqos_ips);

  // Each step records its layout before working, so a step that fails
  // part-way is not repeated.
  if (nvram_geti("nvram_ver") <= 4) upgrade_to_layout5();
  if (nvram_geti("nvram_ver") <= 5) upgrade_to_layout6();
  if (nvram_geti("nvram_ver") <= 6) {
    nvram_seti("nvram_ver", 7);
    nvram_set("wifi_display", "wlan0");
  }
  // Layouts 7 and 8 need no conversion, only the new number; a store at 9 or above is left as it
  // is.
  if (nvram_geti("nvram_ver") <= 8) nvram_seti("nvram_ver", 9);
  return 0;
}
