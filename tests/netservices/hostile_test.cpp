// Hostile values in every key the address services read: each service's
// start is run once with a usable value and then with each hostile one
// built on it.
// Whatever happens, the program does not crash, no written file gains a
// line of a kind the usable run did not write, and no command gains a word.
// (The owner's own texts, dhcp6s_hosts and the *_conf files of the custom
// modes, are several lines by design and not swept.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "services/services.h"
#include "tests/common/sandbox.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

struct Row {
  const char* service;
  Settings enable;                 // what makes the service read the keys
  Settings keys;                   // key and a usable value
  std::vector<const char*> files;  // router paths it writes
};

const std::vector<Row> kRows = {
    {"dhcp6c",
     {{"ipv6_enable", "1"},
      {"ipv6_typ", "ipv6pd"},
      {"wan_proto", "dhcp_auth"},
      {"wan_priority", "1"}},
     {{"wan_ifname", "ixp1"},
      {"lan_ifname", "br0"},
      {"ipv6_pf_len", "56"},
      {"dhcp6c_authentication", "0011"},
      {"dhcp6c_clientid", "aabb"},
      {"dhcp6c_vendorclass", "v"},
      {"dhcp6c_userclass", "u"},
      {"et0macaddr_safe", "02:00:5e:10:00:01"}},
     {"/tmp/dhcp6c.conf", "/var/dhcp6c_duid"}},
    {"dhcp6s",
     {{"ipv6_enable", "1"},
      {"dhcp6s_enable", "1"},
      {"dhcp6s_seq_ips", "1"},
      {"dnsmasq_enable", "0"}},
     {{"lan_ifname", "br0"},
      {"lan_hwaddr", "02:00:5e:10:00:03"},
      {"ipv6_prefix", "2001:db8:1::"},
      {"ipv6_get_dns", "2001:db8::53"},
      {"ipv6_get_domain", "isp.example"}},
     {"/tmp/dhcp6s.conf", "/var/dhcp6s_duid"}},
    {"radvd",
     {{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"ipv6_typ", "ipv6to4"}},
     {{"lan_ifname", "br0"},
      {"ipv6_mtu", "1400"},
      {"wan_mtu", "1500"},
      {"ipv6_get_dns", "2001:db8::53"},
      {"wan_ifname", "ixp1"}},
     {"/tmp/radvd.conf"}},
    {"radvd",
     {{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"ipv6_typ", "ipv6pd"}},
     {{"ipv6_prefix", "2001:db8:1::"}},
     {"/tmp/radvd.conf"}},
    {"ddns",
     {{"ddns_enable", "5"}, {"ddns_wan_ip", "1"}},
     {{"ddns_username_5", "joe"},
      {"ddns_passwd_5", "pw"},
      {"ddns_hostname_5", "home.example.org"},
      {"ddns_custom_5", "dyn.example.net"},
      {"ddns_path_5", "/u?h=%h"},
      {"ddns_force", "10"},
      {"ddns_cache", "192.0.2.7"},
      {"ddns_enable_buf", "5"}},
     {"/tmp/ddns/inadyn.conf", "/tmp/ddns/home.example.org.cache"}},
    {"dhcpfwd",
     {{"dhcpfwd_enable", "1"}},
     {{"lan_ifname", "br0"}, {"dhcpfwd_ifname", "vlan9"}, {"dhcpfwd_ip", "192.0.2.67"}},
     {"/tmp/dhcp-fwd/dhcp-fwd.conf"}},
    {"dhcpfwd",
     {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "192.0.2.67"}},
     {{"wan_ifname", "ixp1"}},
     {"/tmp/dhcp-fwd/dhcp-fwd.conf"}},
    {"igmprt",
     {{"block_multicast", "0"}, {"dtag_vlan8", "1"}, {"wan_vdsl", "1"}},
     {{"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}, {"tvnicfrom", "ixp0"}},
     {"/tmp/igmpproxy.conf"}},
    {"upnp", {{"upnp_enable", "1"}}, {{"wan_ifname", "ixp1"}}, {}},
};

std::vector<std::string> hostile(const std::string& good) {
  return {good + "\nevil x",    good + "\r\nevil", good + " evil",
          good + "\"evil",      good + "\\",       good + ";evil",
          good + "}evil",       "../../evil",      " ",
          std::string(300, 'a')};
}

// The words of a traced command, undoing the trace's single quotes.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\'') {
      in = !in;
      any = true;
    } else if (c == ' ' && !in) {
      if (any || !cur.empty()) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
    }
  }
  if (any || !cur.empty()) out.push_back(cur);
  return out;
}

// What a line is: the text before its first blank, tab or '='.
std::string head(const std::string& line) { return line.substr(0, line.find_first_of(" \t=")); }

struct Outcome {
  int status = 0;
  std::map<std::string, std::vector<std::string>> files;
  std::vector<std::vector<std::string>> commands;
};

// One sandbox a row: each start rewrites its files whole, and the files of
// the run before are removed first.
class RowBox {
 public:
  explicit RowBox(const Row& row) : row_(row) {
    sb_.add_board();
    sb_.add_iface("br0");
    sb_.write("/var/.keep", "");
    sb_.write("/proc/net/vlan/vlan9", "");
    sb_.load_defaults(qntest::Factory::table);
    sb_.set_all(row.enable);
    sb_.set_all(row.keys);
  }
  Outcome run(const std::string& key = {}, const std::string& value = {},
              const std::string& good = {}) {
    if (!key.empty()) set(key, value);
    for (const char* f : row_.files) std::remove(sb_.path(f).c_str());
    sb_.clear_trace();
    Outcome r;
    {
      // The handler itself, in this process: hundreds of runs stay cheap
      // under the sanitizers, and a crash still ends the test.
      qntest::InProcess in{sb_};
      r.status = find_service(service_table(), row_.service)->start();
    }
    for (const char* f : row_.files)
      if (sb_.exists(f)) r.files[f] = qntest::lines(sb_.read(f));
    for (const auto& l : sb_.trace_lines({"exec"})) r.commands.push_back(words(l.substr(5)));
    if (!key.empty()) set(key, good);
    return r;
  }

 private:
  void set(const std::string& k, const std::string& v) {
    qntest::InProcess in{sb_};
    nvram_set(k, v);
  }
  const Row& row_;
  qntest::Sandbox sb_;
};

TEST(AddressServicesHostile, NoCrashNoAddedLineNoSplitWord) {
  for (const auto& row : kRows) {
    RowBox box(row);
    Outcome base = box.run();
    ASSERT_EQ(base.status, 0) << row.service;
    std::set<std::string> heads;
    for (const auto& [f, ls] : base.files)
      for (const auto& l : ls) heads.insert(head(l));
    for (const auto& [key, good] : row.keys) {
      for (const auto& bad : hostile(good)) {
        std::string what = std::string(row.service) + " " + key + " = " + bad.substr(0, 30);
        Outcome r = box.run(key, bad, good);
        EXPECT_EQ(r.status, 0) << what;
        for (const auto& [f, ls] : r.files) {
          size_t base_lines = base.files.count(f) ? base.files.at(f).size() : 0;
          EXPECT_LE(ls.size(), base_lines) << what << " in " << f;
          if (f.find("duid") != std::string::npos || f.find(".cache") != std::string::npos)
            continue;
          for (const auto& l : ls)
            EXPECT_TRUE(heads.count(head(l))) << what << " added to " << f << ": " << l;
        }
        EXPECT_LE(r.commands.size(), base.commands.size()) << what;
        for (const auto& c : r.commands) {
          bool like_base = std::any_of(
              base.commands.begin(), base.commands.end(),
              [&](const auto& b) { return b.front() == c.front() && b.size() == c.size(); });
          EXPECT_TRUE(like_base) << what << ": " << c.front() << " with " << c.size() << " words";
        }
      }
    }
  }
}

// The state script's environment comes from a DHCPv6 server on the WAN.
TEST(AddressServicesHostile, ServerSentValues) {
  qntest::Sandbox sb;
  sb.write("/proc/net/if_inet6", "20010db8000100000000000000000001 05 40 00 80 br0\n");
  {
    qntest::InProcess in{sb};
    sb.load_defaults(qntest::Factory::table);
    for (const auto& [k, v] : Settings{{"ipv6_enable", "1"},
                                       {"radvd_enable", "1"},
                                       {"dhcp6s_enable", "1"},
                                       {"dnsmasq_enable", "0"}})
      nvram_set(k, v);
  }
  // Each variable is checked on its own, so one run sets them all.
  for (const std::string& bad :
       {std::string("2001:db8::53\nRDNSS evil{};"), std::string("x.org\";evil"),
        std::string("a}; interface evil {")}) {
    std::map<std::string, std::string> env;
    for (const char* var :
         {"new_domain_name_servers", "new_domain_name", "new_sip_name", "new_sip_servers"})
      env[var] = bad;
    auto r = sb.run("service", {"dhcp6c_state", "main"}, env);
    EXPECT_EQ(r.status, 0);
    for (const char* f : {"/tmp/radvd.conf", "/tmp/dhcp6s.conf", "/tmp/resolv.dnsmasq"})
      EXPECT_EQ(sb.read(f).find("evil"), std::string::npos) << bad << " in " << f;
    // Only whole words of the kind each key holds are stored.
    for (const char* k :
         {"ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name", "ipv6_get_sip_servers"})
      EXPECT_EQ(sb.get(k).find_first_of(";{}\"\n\r"), std::string::npos)
          << bad << " stored in " << k;
  }
}

}  // namespace
