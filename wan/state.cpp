// The WAN state keys: the one writer, and the link and action tests that
// read them back.
//
// The values come from the user's settings, a DHCP server on the Internet
// or a PPP peer. The firewall, the DNS server and the status pages place
// them into rules, files and pages, so a key holds a value only in the form
// it stands for.
#include <array>
#include <string>
#include <string_view>

#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanproto.h"
#include "wan/internal.h"

namespace {

// Guards what the WAN writes into the settings store. Every state key has a row in kKeys naming
// its store key and its form; wan_state_set passes a value through wan_state_clean, which consults
// fits, and writes only when the result differs. DNS lists are filtered address by address, while
// other forms are accepted or refused whole. The link and action tests at the end read the state
// back from the store and from marker files.
enum class Form { flag, ifname, ipv4, netmask, dns_list, domain, number, mac, text };

struct KeyInfo {
  WanKey key;
  const char* name;
  Form form;
};

// Each WanKey needs a row here. info falls back to the first row, so a key without one would be
// read and written as wanup.
constexpr std::array kKeys = {
    KeyInfo{WanKey::wanup, "wanup", Form::flag},
    KeyInfo{WanKey::wan_iface, "wan_iface", Form::ifname},
    KeyInfo{WanKey::wan_ipaddr, "wan_ipaddr", Form::ipv4},
    KeyInfo{WanKey::wan_netmask, "wan_netmask", Form::netmask},
    KeyInfo{WanKey::wan_gateway, "wan_gateway", Form::ipv4},
    KeyInfo{WanKey::wan_get_dns, "wan_get_dns", Form::dns_list},
    KeyInfo{WanKey::wan_get_domain, "wan_get_domain", Form::domain},
    KeyInfo{WanKey::wan_lease, "wan_lease", Form::number},
    KeyInfo{WanKey::wan_hwaddr, "wan_hwaddr", Form::mac},
    KeyInfo{WanKey::wan_ipaddr_buf, "wan_ipaddr_buf", Form::ipv4},
    KeyInfo{WanKey::wan_gateway_buf, "wan_gateway_buf", Form::ipv4},
    KeyInfo{WanKey::pptp_get_ip, "pptp_get_ip", Form::ipv4},
    KeyInfo{WanKey::l2tp_get_ip, "l2tp_get_ip", Form::ipv4},
    KeyInfo{WanKey::pptp_server_ip, "pptp_server_ip", Form::ipv4},
    KeyInfo{WanKey::l2tp_server_ip, "l2tp_server_ip", Form::ipv4},
    KeyInfo{WanKey::pppoe_ifname, "pppoe_ifname", Form::ifname},
    KeyInfo{WanKey::pppd_pppifname, "pppd_pppifname", Form::ifname},
    KeyInfo{WanKey::wan_run_mtu, "wan_run_mtu", Form::number},
    KeyInfo{WanKey::ppp_get_ac, "ppp_get_ac", Form::text},
    KeyInfo{WanKey::ppp_get_srv, "ppp_get_srv", Form::text},
    KeyInfo{WanKey::dhcpc_done, "dhcpc_done", Form::flag},
    KeyInfo{WanKey::tvnicfrom, "tvnicfrom", Form::ifname},
    KeyInfo{WanKey::tvnicaddr, "tvnicaddr", Form::ipv4},
};

const KeyInfo& info(WanKey k) {
  for (const auto& i : kKeys)
    if (i.key == k) return i;
  return kKeys[0];
}

bool fits(Form f, std::string_view v) {
  switch (f) {
    case Form::flag:
      return v == "0" || v == "1";
    case Form::ifname:
      return val::ifname(v);
    case Form::ipv4:
      return val::ipv4(v);
    case Form::netmask:
      return val::netmask(v);
    case Form::domain:
      return val::domain(v);
    case Form::number:
      return val::in_range(v, 0, 0x7fffffff);
    case Form::mac:
      return val::mac(v);
    case Form::text:
      // These names come from a PPP peer, so quotes, backslash, backtick and dollar are refused: a
      // shell would act on them if the name reached a script. The length limit is 64 bytes.
      return v.size() <= 64 && val::single_line(v) && v.find_first_of("'\"\\`$") == v.npos;
    case Form::dns_list:
      return true;  // cleaned word by word
  }
  return false;
}

}  // namespace

std::string_view wan_key_name(WanKey key) { return info(key).name; }

std::string wan_state_clean(WanKey key, std::string_view value) {
  const KeyInfo& i = info(key);
  // Empty is valid for every key and means "no value", so it passes without a log entry.
  if (value.empty()) return "";
  if (i.form == Form::dns_list) {
    // A line break refuses the entire list, whereas a bad word further down costs only that word.
    if (!val::single_line(value)) {
      val::refuse_entry("wan", i.name, value, "not one line");
      return "";
    }
    std::string out;
    for (const auto& w : foreach_words(value)) {
      if (!val::ipv4(w) && !val::ipv6(w)) {
        val::refuse_entry("wan", i.name, w, "not an address");
        continue;
      }
      if ((" " + out + " ").find(" " + w + " ") != std::string::npos) continue;
      if (!out.empty()) out += ' ';
      out += w;
    }
    return out;
  }
  if (fits(i.form, value)) return std::string(value);
  val::refuse_entry("wan", i.name, value, "not the form this key holds");
  return "";
}

bool wan_state_set(WanKey key, std::string_view value) {
  std::string clean = wan_state_clean(key, value);
  std::string_view name = wan_key_name(key);
  // A missing key differs from an empty one: setting "" on a key that does not exist writes it and
  // returns true, while repeating the call returns false.
  if (nvram_get(name).has_value() && nvram_safe_get(name) == clean) return false;
  nvram_set(name, clean);
  return true;
}

// Removes the key altogether, so the next wan_state_set reports a change even for an empty value.
void wan_state_unset(WanKey key) { nvram_unset(wan_key_name(key)); }

std::string wan_state_get(WanKey key) { return nvram_safe_get(wan_key_name(key)); }

int check_action() {
  // Only the web server's own marker (root's) can hold an event back.
  auto a = sys::read_trusted("/tmp/action");
  if (!a) return 0;
  auto first = split_lines(*a);
  std::string_view t = first.empty() ? "" : trim(first[0]);
  return (t.empty() || t == "0") ? 0 : 1;
}

int check_wan_link(int num) {
  const wanproto::Link link = wan_protocol().link;
  if (link == wanproto::Link::Marker)
    return sys::exists(num == 0 ? "/tmp/ppp/link" : "/tmp/ppp/link_1") ? 1 : 0;
  if (link == wanproto::Link::Never) return 0;
  return wanactive(nvram_safe_get("wan_ipaddr")) ? 1 : 0;
}
