// Settings maintenance through the real binary: the factory load, the
// repairs of a kept store, the boot clean-up and the layout upgrades.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/nvram.h"
#include "platform/version.h"
#include "sysinit/maint.h"
#include "tests/common/sandbox.h"

namespace {

using Store = std::map<std::string, std::string>;

// Copies the whole store into a sorted map, so a comparison catches additional keys as well as
// wrong values, whatever order the store returns them in. The guard makes the library calls in
// this process use the sandbox's store.
Store store_of(const qntest::Sandbox& sb) {
  qntest::InProcess in{sb};
  Store s;
  for (auto& [k, v] : nvram_getall()) s[k] = v;
  return s;
}

// A store that restore_defaults keeps (no reset requested).
void configured(const qntest::Sandbox& sb) {
  // Both settings are needed. A missing router_name or a restore flag that is unset would each
  // cause a reset, as the conditions test below shows.
  sb.set("router_name", "office");
  sb.set("sv_restore_defaults", "0");
}

TEST(RestoreDefaults, EmptyStoreGetsExactlyTheTableAndTheRepairs) {
  qntest::Sandbox sb;
  Store expected;
  {
    // The expected store starts from the same default table that the program uses. The lines after
    // it apply only the differences that the service makes, so a new default needs no change here.
    qntest::InProcess in{sb};
    for (const auto& [k, v] : nvram_defaults()) expected[k] = v;
  }
  // No radios on the fixture board: no second or third radio keys.
  std::erase_if(expected, [](const auto& kv) {
    return kv.first.rfind("wl1_", 0) == 0 || kv.first.rfind("wl2_", 0) == 0;
  });
  // Interface names are replaced only where the table has the key. A name that is not in the
  // defaults is not added to the expected store.
  for (auto [k, v] : {std::pair{"lan_ifname", "br0"}, {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
                      {"wan_ifname2", "ixp1"}, {"wan_ifname", "ixp1"}, {"wan_default", "ixp1"},
                      {"wan_ifnames", "ixp1"}})
    if (auto it = expected.find(k); it != expected.end()) it->second = v;
  // The login is copied from the factory entries, so both pairs hold the same crypt text.
  expected["http_username"] = expected.at("http_factory_username");
  expected["http_passwd"] = expected.at("http_factory_passwd");
  expected["lan_ipaddr"] = "192.168.1.1";
  // The reset lays out the ports: port 0 in VLAN 2, ports 1 to 4 in VLAN 1, and port 5 in both,
  // with 16000 as an additional entry.
  expected["port0vlans"] = "2";
  for (auto k : {"port1vlans", "port2vlans", "port3vlans", "port4vlans"}) expected[k] = "1";
  expected["port5vlans"] = "1 2 16000";
  expected["os_version"] = std::to_string(FIRMWARE_REVISION);
  // These flags describe a running system, so each boot starts them at 0.
  for (auto k : {"service_running", "ntp_success", "wanup", "sysup"}) expected[k] = "0";
  expected["portprio_support"] = "0";  // no flash copy yet: first boot

  auto r = sb.service({"restore_defaults", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(store_of(sb), expected);
  // The crypt forms are real MD5-crypt texts.
  EXPECT_EQ(expected["http_passwd"].rfind("$1$", 0), 0u);
}

TEST(RestoreDefaults, ResetConditions) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    bool reset;
  };
  // One condition is enough for a reset. The flag has to be present and 0 for the store to be
  // kept; leaving it unset counts as a request.
  const Case cases[] = {
      {"kept", {{"router_name", "r"}, {"sv_restore_defaults", "0"}}, false},
      {"requested", {{"router_name", "r"}, {"sv_restore_defaults", "1"}}, true},
      {"flag unset", {{"router_name", "r"}}, true},
      {"no router_name", {{"sv_restore_defaults", "0"}}, true},
      {"inspection",
       {{"router_name", "r"}, {"sv_restore_defaults", "0"}, {"product_name", "INSPECTION"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qntest::Sandbox sb;
    for (const auto& [k, v] : c.settings) sb.set(k, v);
    // This key is not in the default table, so it disappears only when the store is really
    // cleared. The address and hsiab_mode are further markers of the same thing.
    sb.set("my_own_key", "x");
    sb.set("lan_ipaddr", "10.9.8.7");
    sb.set("hsiab_mode", "1");
    sb.service({"restore_defaults", "start"});
    Store s = store_of(sb);
    EXPECT_EQ(s.count("my_own_key") == 0, c.reset);
    EXPECT_EQ(s.at("lan_ipaddr"), c.reset ? "192.168.1.1" : "10.9.8.7");
    EXPECT_EQ(s.count("hsiab_mode") == 0, c.reset);
    // Checked for every case: product_name is gone afterwards whether or not there was a reset.
    EXPECT_EQ(s.count("product_name"), 0u);
    EXPECT_EQ(s.at("router_name"), c.reset ? "quenlit" : "r");
  }
}

TEST(RestoreDefaults, ResetKeepsTheMacAddressReadFromFlash) {
  // Both ways into a reset are tried, the store without a router_name and the explicit request,
  // because each must carry the two address keys across the clearing.
  for (const char* trigger : {"first boot", "requested"}) {
    SCOPED_TRACE(trigger);
    qntest::Sandbox sb;
    if (std::string(trigger) == "requested") {
      sb.set("router_name", "r");
      sb.set("sv_restore_defaults", "1");
    }
    sb.set("et0macaddr", "02:00:5e:10:00:01");
    sb.set("et0macaddr_safe", "02:00:5e:10:00:01");
    sb.set("my_own_key", "x");
    sb.service({"restore_defaults", "start"});
    Store s = store_of(sb);
    EXPECT_EQ(s.count("my_own_key"), 0u);
    EXPECT_EQ(s["et0macaddr"], "02:00:5e:10:00:01");
    EXPECT_EQ(s["et0macaddr_safe"], "02:00:5e:10:00:01");
  }
}

// Nothing is reset here. Missing keys are filled in from the table, while keys that are present
// change only when one of the repairs applies to them.
TEST(RestoreDefaults, KeptStoreIsFilledAndRepaired) {
  qntest::Sandbox sb;
  configured(sb);
  sb.set("lan_ipaddr", "10.0.0.1");
  sb.set("dhcp_start", "100");
  sb.set("dhcp_num", "20");  // customised: kept
  // The part before the comma is carried over to overclocking, giving 533.
  sb.set("clkfreq", "533,266");
  // A plain name is not in crypt form, so user name and password are both replaced by the factory
  // pair.
  sb.set("http_username", "admin");
  for (auto k : {"shutdown", "probe_working", "flash_active", "rc_opt_run", "ipv6_get_dns"})
    sb.set(k, "1");
  sb.set("wanup", "1");
  // No directory of this name exists under the styles, so the setting is replaced by one that
  // does, here blue.
  sb.set("router_style", "gone");
  for (auto d : {"pwc", "blue", "red"}) sb.write(std::string("/www/style/") + d + "/x.css", "");
  sb.write("/jffs/etc/config/site.pf", "#!/bin/sh\n", 0755);

  sb.service({"restore_defaults", "start"});
  Store s = store_of(sb);
  EXPECT_EQ(s.at("dhcp_start"), "10.0.0.100");
  EXPECT_EQ(s.at("dhcp_num"), "20");
  EXPECT_EQ(s.at("lan_netmask"), "255.255.255.0");  // filled in
  EXPECT_EQ(s.at("overclocking"), "533");
  EXPECT_EQ(s.at("http_username"), s.at("http_factory_username"));
  EXPECT_EQ(s.at("http_passwd"), s.at("http_factory_passwd"));
  for (auto k : {"shutdown", "probe_working", "flash_active", "rc_opt_run", "ipv6_get_dns"})
    EXPECT_EQ(s.count(k), 0u) << k;
  EXPECT_EQ(s.at("wanup"), "0");
  EXPECT_EQ(s.at("router_style"), "blue");
  EXPECT_EQ(s.count("port0vlans"), 0u);  // only a reset lays out the ports
  // The script in the configuration directory is run once, and no other program is started.
  EXPECT_EQ(sb.trace_lines({"exec"}), std::vector<std::string>{"exec /jffs/etc/config/site.pf"});
}

// Each value lacks what would trigger its repair. The login is already in crypt form, dhcp_start
// is empty, the style directory exists, and clkfreq has no comma, so overclocking keeps its 400.
TEST(RestoreDefaults, OddValuesAreLeftAlone) {
  qntest::Sandbox sb;
  configured(sb);
  sb.set("http_username", "$1$abc$def");
  sb.set("http_passwd", "$1$abc$ghi");
  sb.set("dhcp_start", "");          // not an old last-octet value
  sb.set("lan_ipaddr", "not.an.ip");
  sb.set("router_style", "red");
  sb.set("overclocking", "400");
  sb.set("clkfreq", "533");
  sb.write("/www/style/red/x.css", "");
  sb.service({"restore_defaults", "start"});
  Store s = store_of(sb);
  EXPECT_EQ(s.at("http_username"), "$1$abc$def");
  EXPECT_EQ(s.at("http_passwd"), "$1$abc$ghi");
  EXPECT_EQ(s.at("dhcp_start"), "");
  EXPECT_EQ(s.at("router_style"), "red");
  EXPECT_EQ(s.at("overclocking"), "400");
}

// Unlike restore_defaults, this service applies no repairs: the result is the bare table,
// including the keys of the second and third radio that the other test removes.
TEST(Defaults, ResetsToTheTable) {
  qntest::Sandbox sb;
  sb.set("my_own_key", "x");
  sb.set("lan_ipaddr", "10.1.1.1");
  auto r = sb.service({"defaults", "start"});
  EXPECT_EQ(r.err, "restore nvram to defaults\n");
  Store expected;
  {
    qntest::InProcess in{sb};
    for (const auto& [k, v] : nvram_defaults()) expected[k] = v;
  }
  EXPECT_EQ(store_of(sb), expected);
  // The new state has also been written to the store's file, not just changed in memory.
  EXPECT_TRUE(sb.exists("/etc/nvram/nvram.bin"));
  // The MAC address read from flash is kept: a fact of the hardware.
  sb.set("et0macaddr", "00:11:22:33:44:55");
  sb.set("et0macaddr_safe", "00:11:22:33:44:55");
  sb.service({"defaults", "start"});
  expected["et0macaddr"] = "00:11:22:33:44:55";
  expected["et0macaddr_safe"] = "00:11:22:33:44:55";
  EXPECT_EQ(store_of(sb), expected);
}

// One run takes the store through all upgrades from 4 to 9. The inputs mix key names, plain word
// lists and structured lists, because the interface rename has to reach all three.
TEST(NvramCleanup, Layout4StoreIsUpgradedToLayout9) {
  qntest::Sandbox sb;
  sb.set("nvram_ver", "4");
  sb.set("ath0_mode", "ap");
  sb.set("ath1_ssid", "guest");
  sb.set("bat_ath0_enable", "1");
  sb.set("lan_ifnames", "ixp0 ath0 ath1");
  sb.set("wifi_note", "athletics ath");  // words that are no interface names
  // Every byte but the interface words is kept: blanks inside a value too.
  sb.set("ath0_wpa_psk", " secret  pass ");
  sb.set("wifi_bridge", "  ath0   ath1x\tath2 ");
  // The first entry has three fields and is padded to six with 0, 1 and 100. The second already
  // has six, so only its interface name changes.
  sb.set("bridgesif", "br1>ath0>1 br2>ath1>2>3>4>5");
  sb.set("vlan_tags", "ath0>5>1");
  sb.set("static_route", "10.0.0.0:255.0.0.0:10.1.1.1:1:ath1");
  sb.set("mdhcpd", "ath0>On>100>50>3600");
  sb.set("olsrd_interfaces", "ath0>1>2>3>4>5>6>7>8>9");
  // The upgrade maps special port numbers one by one, not by a plain factor: 16 becomes 16000, 18
  // becomes 19000, 19 becomes 20000, 20 becomes 21000, 21 becomes 18000 and 31 becomes 31000. The
  // ordinary VLAN 1 and the value 32 stay.
  sb.set("port2vlans", "1 18 21");
  sb.set("port3vlans", "16 19 20 31 32");
  sb.service({"nvram", "start"});
  Store s = store_of(sb);
  EXPECT_EQ(s.at("nvram_ver"), "9");
  EXPECT_EQ(s.at("wlan0_mode"), "ap");
  EXPECT_EQ(s.at("wlan1_ssid"), "guest");
  EXPECT_EQ(s.at("bat_wlan0_enable"), "1");
  for (auto k : {"ath0_mode", "ath1_ssid", "bat_ath0_enable"}) EXPECT_EQ(s.count(k), 0u) << k;
  EXPECT_EQ(s.at("lan_ifnames"), "ixp0 wlan0 wlan1");
  EXPECT_EQ(s.at("wifi_note"), "athletics ath");
  EXPECT_EQ(s.at("wlan0_wpa_psk"), " secret  pass ");
  EXPECT_EQ(s.count("ath0_wpa_psk"), 0u);
  // Only words that begin with ath0 or ath1 are renamed, so ath1x becomes wlan1x and ath2 stays.
  // Blanks and the tab between the words are kept exactly.
  EXPECT_EQ(s.at("wifi_bridge"), "  wlan0   wlan1x\tath2 ");
  EXPECT_EQ(s.at("bridgesif"), "br1>wlan0>1>0>1>100 br2>wlan1>2>3>4>5");
  EXPECT_EQ(s.at("vlan_tags"), "wlan0>5>1");
  // The route gains an empty last field, seen as the closing colon.
  EXPECT_EQ(s.at("static_route"), "10.0.0.0:255.0.0.0:10.1.1.1:1:wlan1:");
  EXPECT_EQ(s.at("mdhcpd"), "wlan0>On>100>50>3600");
  EXPECT_EQ(s.at("olsrd_interfaces"), "wlan0>1>2>3>4>5>6>7>8>9");
  EXPECT_EQ(s.at("block_multicast"), "1");
  EXPECT_EQ(s.at("port2vlans"), "1 19000 18000");
  EXPECT_EQ(s.at("port3vlans"), "16000 20000 21000 31000 32");
  EXPECT_EQ(s.at("portvlan_count"), "16");
  EXPECT_EQ(s.at("portvlanlist"), "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
  EXPECT_EQ(s.at("wifi_display"), "wlan0");
}

// The stored layout number decides. These are inputs that the upgrade would change, and running it
// twice would do harm: a VLAN list converted once must not be mapped again.
TEST(NvramCleanup, CurrentLayoutIsNotUpgradedAgain) {
  qntest::Sandbox sb;
  sb.set("nvram_ver", "9");
  sb.set("ath0_mode", "ap");
  sb.set("port2vlans", "1 18 21");
  sb.service({"nvram", "start"});
  Store s = store_of(sb);
  EXPECT_EQ(s.at("ath0_mode"), "ap");
  EXPECT_EQ(s.at("port2vlans"), "1 18 21");
  EXPECT_EQ(s.count("wifi_display"), 0u);
}

// The store is already at layout 9, so these changes belong to the clean-up that runs whatever the
// layout is. Most of the listed keys are removed, but wan_get_dns is kept with an empty value.
TEST(NvramCleanup, RunTimeKeysAndValueConversions) {
  qntest::Sandbox sb;
  sb.set("nvram_ver", "9");
  sb.set("wl0_hwaddr", "00:11:22:33:44:55");
  sb.set("wan_get_dns", "1.1.1.1");
  sb.set("action_service", "x");
  // The msmsgs forward is removed, while the ordinary web forward next to it stays as it was.
  sb.set("forward_port3", "msmsgs-tcp:on:1863");
  sb.set("forward_port4", "web:on:80");
  sb.set("svqos_port2bw", "full");
  sb.set("svqos_port3bw", "100");
  sb.set("filter_services5", "x");
  sb.set("wan_3g_signal", "-70");
  // Numeric compression flags become words: 0 turns into "no" and 1 into "adaptive".
  sb.set("openvpn_lzo", "0");
  sb.set("openvpncl_lzo", "1");
  sb.set("svqos_aqd", "cake");
  sb.set("do_reboot", "1");
  sb.service({"nvram", "start"});
  Store s = store_of(sb);
  for (auto k : {"wl0_hwaddr", "action_service", "forward_port3", "filter_services5",
                 "wan_3g_signal", "do_reboot"})
    EXPECT_EQ(s.count(k), 0u) << k;
  EXPECT_EQ(s.at("wan_get_dns"), "");
  EXPECT_EQ(s.at("filter_id"), "1");
  EXPECT_EQ(s.at("forward_port4"), "web:on:80");
  EXPECT_EQ(s.at("svqos_port2bw"), "FULL");
  EXPECT_EQ(s.at("svqos_port3bw"), "100");
  EXPECT_EQ(s.at("openvpn_lzo"), "no");
  EXPECT_EQ(s.at("openvpncl_lzo"), "adaptive");
  EXPECT_EQ(s.at("svqos_aqd"), "sfq");
  EXPECT_EQ(s.at("dist_type"), "std");
  EXPECT_EQ(s.at("auth_time"), "0");
}

TEST(NvramCleanup, QueueDisciplineAndUpnpClear) {
  // Three disciplines pass through unchanged. Anything else, the empty value included, becomes
  // sfq.
  for (auto [in, out] : {std::pair{"codel", "codel"}, {"fq_codel", "fq_codel"}, {"pie", "pie"},
                         {"fq_codel_fast", "sfq"}, {"", "sfq"}}) {
    qntest::Sandbox sb;
    sb.set("nvram_ver", "9");
    sb.set("svqos_aqd", in);
    sb.set("restore_defaults", "1");
    sb.set("forward_port0", "msmsgs");
    sb.service({"nvram", "start"});
    Store s = store_of(sb);
    EXPECT_EQ(s.at("svqos_aqd"), out) << in;
    // A pending reset clears the UPnP forwards elsewhere, so none is
    // picked out here.
    EXPECT_EQ(s.at("upnp_clear"), "1");
    EXPECT_EQ(s.at("forward_port0"), "msmsgs");
  }
}

TEST(NvramCleanup, QosListsAreRewrittenInTheStore) {
  qntest::Sandbox sb;
  sb.set("nvram_ver", "9");
  // The first entry has four fields and is padded to six with zeros. The second belongs to hostapd
  // and is dropped.
  sb.set("svqos_macs", "00:11:22:33:44:55 100 200 user | 66:77:88:99:aa:bb 1 2 hostapd 5 6 |");
  sb.set("svqos_ips", "10.0.0.0/8 100 200 |");
  sb.service({"nvram", "start"});
  Store s = store_of(sb);
  EXPECT_EQ(s.at("svqos_macs"), "00:11:22:33:44:55 100 200 user 0 0 |");
  EXPECT_EQ(s.at("svqos_ips"), "10.0.0.0/8 100 200 0 0 |");
  // The last entry without its closing "|" is not lost.
  sb.set("svqos_macs", "a b c d e f");
  sb.service({"nvram", "start"});
  EXPECT_EQ(sb.get("svqos_macs"), "a b c d e f |");
}

// Both rewriters get the same inputs. A MAC entry has six fields and needs at least four, an
// address entry has five and needs at least three. So "a 1 2 |" is too short for the first list,
// but becomes "a 1 2 0 0 |" in the second.
TEST(QosListRewrite, Entries) {
  struct Case {
    const char* in;
    const char* macs;
    const char* ips;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a 1 2 u 5 6 |", "a 1 2 u 5 6 |", "a 1 2 u 5 |"},
      // older short forms are padded
      {"a 1 2 u |", "a 1 2 u 0 0 |", "a 1 2 u 0 |"},
      {"a 1 2 u 5 | b 1 2 v |", "a 1 2 u 5 0 | b 1 2 v 0 0 |", "a 1 2 u 5 | b 1 2 v 0 |"},
      {"a 1 2 |", "", "a 1 2 0 0 |"},
      // entries of daemons' own clients are dropped from the MAC list only
      {"a 1 2 hostapd 5 6 | b 1 2 pppd 5 6 | c 1 2 u 5 6 |", "c 1 2 u 5 6 |",
       "a 1 2 hostapd 5 | b 1 2 pppd 5 | c 1 2 u 5 |"},
      // an incomplete entry ends the list; what came before is kept
      {"a 1 2 u 5 6 | bad | c 1 2 u 5 6 |", "a 1 2 u 5 6 |", "a 1 2 u 5 |"},
      // the last entry without its "|" is kept when it has all its fields
      {"a 1 2 u 5 6 | c 1 2 u 5 6", "a 1 2 u 5 6 | c 1 2 u 5 6 |", "a 1 2 u 5 | c 1 2 u 5 |"},
      {"a b c d e f", "a b c d e f |", "a b c d e |"},
      {"a 1 2 u 5 6 | c 1 2 u", "a 1 2 u 5 6 |", "a 1 2 u 5 |"},
      {"a 1 2 u 5 6 |  ", "a 1 2 u 5 6 |", "a 1 2 u 5 |"},
      // blanks of any width, tabs and line breaks separate fields
      {"a\t1  2\nu 5 6|", "a 1 2 u 5 6 |", "a 1 2 u 5 |"},
  };
  for (const auto& c : cases) {
    // Padding applies only to entries closed by a bar. An open last entry must have its full
    // count, so "c 1 2 u" at the end is dropped from both lists, while a sixth field is simply cut
    // off in the address list.
    EXPECT_EQ(rewrite_svqos_macs(c.in), c.macs) << c.in;
    EXPECT_EQ(rewrite_svqos_ips(c.in), c.ips) << c.in;
  }
}

}  // namespace
