// PPPoE links: pppd with the rp-pppoe plugin for single and dual access,
// the stand-alone pppoecd client, the VDSL VLANs and the PPP modules.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/values.h"
#include "services/hooks.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/pppmodules.h"
#include "wan/ppp_common.h"

namespace {

constexpr const char* kTag = "pppoe";
// Both pppd variants write this same file, so only one of them can be set up at a time; the
// pppoecd start deletes it.
constexpr const char* kOptions = "/tmp/ppp/options.pppoe";

// A positive number for an mtu or mru line: 0 (no line) when unset, not
// above 0, or not a number pppd takes (logged).
int mtu_setting(const char* key) {
  if (val::number(nvram_safe_get(key), -1000000000, 0)) return 0;
  return static_cast<int>(val::setting_number(kTag, key, ppp::kMtuMin, ppp::kMtuMax, 0));
}

// The member initializers read nvram when an Account is constructed, so one start works with a
// single snapshot of the login and idle time.
struct Account {
  std::string user = ppp::credential("ppp_username");
  std::string password = ppp::credential("ppp_passwd");
  long long idle = ppp::idle_seconds(kTag);
};

// The options file of both access variants; `nic` "" leaves the device
// line out (the interface was refused).
ConfFile pppoe_options(bool dual, const std::string& nic, const Account& a) {
  bool demand = !dual && nvram_matchi("ppp_demand", 1);
  ConfFile f(kOptions, 0600, "pppd");
  f.dialect(kFirmwarePppd);
  if (demand) f.raw("connect true\n");
  f.raw("plugin /usr/lib/rp-pppoe.so\n");
  std::string service = nvram_safe_get("pppoe_service");
  if (!service.empty())
    f.line(" rp_pppoe_service %s", ppp::word(service));
  else
    f.raw("\n");
  if (!nic.empty()) f.line("nic-%s", nic);
  if (nvram_matchi("ppp_compression", 1))
    f.raw("mppc\n");
  else
    f.raw("noccp\nnomppc\n");
  f.raw("noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n");
  std::string mppe = nvram_safe_get("ppp_mppe");
  if (!mppe.empty())
    f.line("%s", mppe);
  else
    f.raw("nomppe\n");
  if (nvram_matchi("ppp_mlppp", 1)) f.raw("mp\n");
  f.raw("usepeerdns\n");
  f.line("user %s", ppp::quoted(a.user, '\''));
  f.line("password %s", ppp::quoted(a.password, '\''));
  f.raw(nvram_matchi("ppp_asyncmap", 1) ? "asyncmap 0\n" : "default-asyncmap\n");
  if (nvram_matchi("mtu_enable", 1)) {
    if (int m = mtu_setting("wan_mtu"); m > 0) {
      f.line("mtu %d", m);
      f.line("mru %d", m);
    }
  } else {
    if (int m = mtu_setting("pppoe_ppp_mtu"); m > 0) f.line("mtu %d", m);
    if (int m = mtu_setting("pppoe_ppp_mru"); m > 0) f.line("mru %d", m);
  }
  if (nvram_matchi("ppp_debug", 1)) f.raw("debug\n");
  if (demand) {
    f.line("demand\nidle %d\n10.112.112.112:10.112.112.113\nlcp-echo-interval %d\n"
           "lcp-echo-failure 10\nlcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune",
           a.idle, a.idle * 2);
  } else {
    f.raw("persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
  }
  if (nvram_matchi("ipv6_enable", 1)) {
    if (dual) {
      f.raw("ipv6 ,\n");
    } else {
      f.raw("+ipv6\n");
      if (demand) f.raw("ipv6 ,::123\n");
    }
  }
  return f;
}

// "<base>.000<id>", "" (logged) when that could not be an interface name.
std::string vlan_name(const std::string& base, int id) {
  // Base eth0 and id 7 give eth0.0007, the form the kernel uses under DEV_PLUS_VID. The fixed
  // zeros suit one-digit ids only, so an id of 10 or more would need different padding.
  std::string name = base + ".000" + std::to_string(id);
  if (val::ifname(name)) return name;
  qn_loginfo(kTag, "VLAN %d of %s: the name is too long for an interface, left out\n", id, base);
  return "";
}

std::string make_vlan(const std::string& base, int id) {
  std::string name = vlan_name(base, id);
  // An existing device is reused as it is, which makes a repeated start harmless; "" tells the
  // caller there is no usable VLAN.
  if (name.empty() || ifexists(name)) return name;
  // The naming mode has to be set before the add, or the new device could get a name that the
  // ifconfig call and later lookups don't find.
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
  eval_va("vconfig", "add", base, std::to_string(id));
  eval_va("ifconfig", name, "up");
  return name;
}

void remove_vlan(const std::string& base, int id) {
  std::string name = vlan_name(base, id);
  // The existence check lets callers ask for removal on every start, whether or not the VLAN was
  // ever made.
  if (!name.empty() && ifexists(name)) eval_va("vconfig", "rem", name);
}

// The PPPoE device of a single-access link: the VDSL VLAN 7 (with the IPTV
// VLAN 8 and its own DHCP client on lines that carry it), else the link
// interface itself with any VDSL VLANs of an earlier setup removed.
std::string single_access_nic(const std::string& w) {
  bool vdsl = nvram_matchi("wan_vdsl", 1);
  bool on_vlan = w.starts_with("vlan");
  if (vdsl) {
    // A link interface that is itself a vlan device can't serve as the base, so the tagged devices
    // go on eth0: with vlan2 as the link, PPPoE runs on eth0.0007.
    std::string base = on_vlan ? std::string("eth0") : w;
    if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
      std::string tv = make_vlan(base, 8);
      if (!tv.empty()) {
        wan_state_set(WanKey::tvnicfrom, tv);
        // The link must be in place before the DHCP client is started with that path.
        ppp::link_to(ppp::kRc, "/tmp/udhcpc_tv");
        start_dhcpc(tv, "/var/run/udhcpc_tv.pid", "/tmp/udhcpc_tv");
      }
    }
    return make_vlan(base, 7);
  }
  // Uses the same choice of base as the VDSL branch, so the names removed are those that branch
  // would have created.
  if (on_vlan) {
    remove_vlan("eth0", 7);
    remove_vlan("eth0", 8);
  } else {
    remove_vlan(w, 8);
    remove_vlan(w, 7);
  }
  return w;
}

void prepare_pppd_start() {
  ppp::link_scripts();
  sys::remove("/tmp/ppp/log");
  sys::remove("/tmp/ppp/connect-log");
  // Left by an earlier pppoecd start, which uses this link to receive the client's report; pppd
  // has no use for it.
  sys::remove("/tmp/ppp/set-pppoepid");
}

// Waits for the on-demand interface and records the placeholder addresses
// pppd gave it, then completes the WAN on it. The interface is read
// through `ifname_of` before every attempt, so a name the client reports
// later is seen; without a name there is nothing to wait for.
template <typename F>
void wait_demand_link(F ifname_of, int index) {
  std::string ifname;
  // Six attempts with five one-second pauses. ifconfig fails while the interface doesn't exist
  // yet, which is what keeps the loop going; if a name is known but it never comes up, the code
  // still goes on to read addresses.
  for (int i = 0; i < 6; ++i) {
    ifname = ifname_of();
    if (!ifname.empty()) {
      // The current flags are read and kept, so that only the up flag is added.
      unsigned flags = sys::if_flags(ifname).value_or(0);
      if (ifconfig(ifname, flags | sys::IFUP, nullptr, nullptr) == 0) break;
    }
    if (i < 5) sys::sleep_ms(1000);
  }
  if (ifname.empty()) {
    qn_loginfo(kTag, "the on-demand link reported no interface, not waited for\n");
    return;
  }
  auto read_addr = [&](std::string (*get)(std::string_view)) {
    for (int i = 0; i < 4; ++i) {
      std::string a = get(ifname);
      if (!a.empty()) return a;
      std::perror(ifname.c_str());
      sys::sleep_ms(1000);
    }
    return std::string("0.0.0.0");
  };
  std::string addr = read_addr(sys::if_addr);
  std::string peer = read_addr(sys::if_dstaddr);
  // Connection 0 is the main WAN and goes through the WAN state; connection 1 has its own nvram
  // keys ending in _1.
  if (index == 0) {
    wan_state_set(WanKey::wan_ipaddr, addr);
    wan_state_set(WanKey::wan_netmask, "255.255.255.255");
    wan_state_set(WanKey::wan_gateway, peer);
  } else {
    nvram_set("wan_ipaddr_1", addr);
    nvram_set("wan_netmask_1", "255.255.255.255");
    nvram_set("wan_gateway_1", peer);
  }
  // Comes last, so that the addresses are already stored when the WAN is completed.
  wan_done_checked(ifname);
}

}  // namespace

int start_pppoe_link(int mode) {
  Account a;
  ppp::make_dir();
  std::string w = ppp::link_iface(kTag);
  // Returns before anything is stopped, so a bad interface setting does not take down a running
  // link.
  if (w.empty()) return -1;
  std::string nic = single_access_nic(w);
  ConfFile f = pppoe_options(false, nic, a);
  // A link dialled with the credentials of an earlier file would be worse
  // than none.
  if (!f.write()) return -1;
  prepare_pppd_start();
  stop_dhcpc();
  stop_pptp();
  // An old pppd must be gone before the new one is started, or two daemons would compete for the
  // link and for ppp0, the name the demand branch waits on.
  stop_process("pppd", "PPP daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", kOptions);
  // On demand, pppd creates its interface without dialling, so the WAN is completed here with
  // placeholder addresses. Otherwise ip-up completes it once the link is up, and the redial daemon
  // watches it.
  if (nvram_matchi("ppp_demand", 1)) {
    wait_demand_link([] { return std::string("ppp0"); }, 0);
    // The user asked for a connection now, so the on-demand link is dialled without waiting for
    // traffic; clearing the request keeps it from being acted on twice.
    if (nvram_match("action_service", "start_pppoe")) {
      sys::sleep_ms(3000);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  } else if (mode != 1) {
    start_redial();
  }
  return 0;
}

int start_pppoe_dual_link(int mode) {
  Account a;
  std::string phys = ppp::link_iface(kTag);
  stop_pppoe();
  stop_pptp();
  stop_l2tp();
  stop_pppoe_dual();
  if (nvram_matchi("pptp_use_dhcp", 0) && !phys.empty()) {
    std::string addr = val::setting(kTag, "wan_ipaddr_static", val::kIpv4);
    std::string mask = val::setting(kTag, "wan_netmask_static", val::kNetmask);
    ifconfig(phys, sys::IFF_UP_BCAST_RUN_MCAST, addr.empty() ? nullptr : addr.c_str(),
             mask.empty() ? nullptr : mask.c_str());
  }
  ppp::make_dir();
  std::string w = val::setting(kTag, "wan_ifname", val::kIfname);
  if (w.empty()) return -1;
  if (w.starts_with("vlan")) {
    remove_vlan("eth0", 7);
    remove_vlan("eth0", 8);
  } else {
    remove_vlan(w, 8);
    remove_vlan(w, 7);
  }
  ConfFile f = pppoe_options(true, w, a);
  if (!f.write()) return -1;
  prepare_pppd_start();
  stop_dhcpc();
  stop_pptp();
  stop_process("pppd", "daemon");
  start_pppmodules();
  log_eval_va("pppd", "file", kOptions);
  if (mode != 1) start_redial();
  wan_done_checked(val::setting(kTag, "pppoe_ifname", val::kIfname));
  return 0;
}

int start_pppoecd_link(int index) {
  if (index != 0 && index != 1) return -1;
  const std::string sfx = index == 0 ? "" : "_1";
  const std::string idx = std::to_string(index);
  const std::string ifname_key = "pppoe_ifname" + idx;
  std::string iface = ppp::link_iface(kTag);
  nvram_set(ifname_key, "");
  bool demand = nvram_matchi("ppp_demand" + sfx, 1);
  std::string mtu = std::to_string(val::setting_number(kTag, "wan_mtu", 0, 65535, 1492));
  long long redial = val::setting_number(kTag, "ppp_redialperiod", 0, 86400, 30);

  std::vector<std::string> argv = {"pppoecd", iface, "-u", ppp::credential("ppp_username" + sfx),
                                   "-p", ppp::credential("ppp_passwd" + sfx)};
  const std::size_t password_at = 5;
  for (const char* s : {"-r", "-t"}) {
    argv.emplace_back(s);
    argv.push_back(mtu);
  }
  argv.insert(argv.end(), {"-i", demand ? std::to_string(ppp::idle_seconds(kTag)) : "0", "-I",
                           "10", "-T", "20", "-P", idx, "-N", std::to_string(redial / 5 - 1), "-C",
                           "disconnected_pppoe"});
  if (index == 0) argv.emplace_back("-R");
  if (auto s = val::setting(kTag, "ppp_service" + sfx, val::kLine); !s.empty())
    argv.insert(argv.end(), {"-s", s});
  if (auto ac = val::setting(kTag, "ppp_ac" + sfx, val::kLine); !ac.empty())
    argv.insert(argv.end(), {"-a", ac});
  if (nvram_matchi("ppp_static", 1)) {
    std::string ip = val::setting(kTag, "ppp_static_ip", val::kIpv4);
    if (!ip.empty()) argv.insert(argv.end(), {"-L", ip});
  }
  argv.emplace_back("-k");

  ppp::make_dir();
  ppp::link_scripts();
  ppp::link_to(ppp::kRc, "/tmp/ppp/set-pppoepid");
  sys::remove("/tmp/ppp/log");
  sys::remove(kOptions);
  sys::remove("/tmp/ppp/connect-errors");
  start_pppmodules();
  if (iface.empty()) return -1;
  // The client takes the password as an argument: it is kept out of the
  // system log (no logged run) and out of the trace.
  sys::RunOptions o;
  o.wait = false;
  o.secret_arg = password_at;
  sys::run(argv, o);

  if (demand) {
    // pppoecd names its interface when it reports back through
    // set-pppoepid; the key was cleared above, so it is read afresh.
    wait_demand_link([&] { return val::setting(kTag, ifname_key, val::kIfname); }, index);
    if (nvram_match("action_service", "start_pppoe") ||
        nvram_match("action_service", "start_pppoe_1")) {
      sys::sleep_ms(3000);
      start_force_to_dial();
      nvram_unset("action_service");
    }
  }
  return 0;
}

int stop_pppoecd_link(int index) {
  if (index != 0 && index != 1) return -1;
  const std::string idx = std::to_string(index);
  // pid_value turns an unset or malformed pid into 0, and then nothing is signalled.
  if (int pid = ppp::pid_value(nvram_safe_get("pppoe_pid" + idx)); pid > 0)
    sys::kill(pid, SIGTERM);
  sys::remove(index == 0 ? "/tmp/ppp/link" : "/tmp/ppp/link_1");
  nvram_unset("pppoe_ifname" + idx);
  // Only the stored DNS list is cleared; the resolver file is left to the caller, as
  // disconnected_pppoe_main does with dns_to_resolv after its restart.
  if (index == 0)
    wan_state_set(WanKey::wan_get_dns, "");
  else
    nvram_set("wan_get_dns_1", "");
  return 0;
}

int stop_pppoe() {
  sys::remove("/tmp/ppp/link");
  stop_process("pppd", "pppoe process");
  if (nvram_matchi("wan_vdsl", 1)) {
    std::string iface = val::setting(kTag, "wan_iface", val::kIfname);
    if (!iface.empty()) {
      eval_va("ifconfig", iface, "down");
      eval_va("vconfig", "rem", iface);
    }
  }
  return 0;
}

// Touches neither the physical interface nor its address, so plain access beside the PPPoE link
// survives the stop.
int stop_pppoe_dual() {
  sys::remove("/tmp/ppp/link");
  stop_process("pppd", "pppoe daemon");
  return 0;
}
