// Hostile values in every setting the PPP links read and every variable
// the PPP daemons hand their events: no crash, no line added to an
// options, secrets or xl2tpd file, no word split in a command.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/lines.h"
#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"
#include "wan/ppp.h"

namespace {

using pppt::Lines;
using pppt::Settings;

const std::vector<std::string> kHostile = {
    "a\nnoauth", "x\rplugin evil.so", "$(reboot)", "a'b\"c\\", "a;b #c", "a b", "]\x1b[",
    std::string(300, 'w'), "-1", "99999999999999999999",
};

// The words of one line the way pppd reads an options or secrets file:
// blanks separate, quotes group, a backslash takes the next character.
std::vector<std::string> pppd_words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  bool in = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      w += line[++i];
      in = true;
    } else if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        w += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in = true;
    } else if (c == ' ' || c == '\t') {
      if (in) out.push_back(w);
      w.clear();
      in = false;
    } else {
      w += c;
      in = true;
    }
  }
  if (in) out.push_back(w);
  return out;
}

struct Outcome {
  std::map<std::string, std::string> files;
  std::map<std::string, size_t> commands;  // program: most words it had
};

const char* const kFiles[] = {"/tmp/ppp/options.pppoe", "/tmp/ppp/options.pptp",
                              "/tmp/ppp/options.l2tp",  "/tmp/xl2tpd/xl2tpd.conf",
                              "/tmp/ppp/pap-secrets",   "/tmp/ppp/chap-secrets"};

// One run of a start in the link's sandbox with `key` set to `value`
// (and put back afterwards); the files it left and the shapes of the
// commands it ran.
Outcome run(const qntest::Sandbox& sb, const Settings& base, const std::string& key,
            const std::string& value, const std::function<void()>& start) {
  for (const char* f : kFiles) std::remove(sb.path(f).c_str());
  sb.clear_trace();
  {
    qntest::InProcess in{sb};
    nvram_set(key, value);
    start();
    nvram_unset(key);
    for (const auto& [k, v] : base)
      if (k == key) nvram_set(k, v);
  }
  Outcome o;
  for (const char* f : kFiles)
    if (sb.exists(f)) o.files[f] = sb.read(f);
  for (const auto& l : sb.trace_lines({"exec"})) {
    auto w = qntest::words(l.substr(5));
    if (!w.empty()) o.commands[w[0]] = std::max(o.commands[w[0]], w.size());
  }
  return o;
}

// A hostile run against the run with a plain value: each file holds no
// more lines, every options line is one option pppd knows the shape of,
// every secrets line four words, every xl2tpd line a section or a key; and
// every command has the words a command of that program had.
void compare(const Outcome& plain, const Outcome& hostile, const std::string& what) {
  for (const auto& [path, text] : hostile.files) {
    auto base = plain.files.find(path);
    ASSERT_NE(base, plain.files.end()) << what << " " << path;
    Lines got = qntest::lines(text);
    // The PPTP extra options are lines of the user's own by design.
    if (what.find("pptp_extraoptions") == std::string::npos) {
      EXPECT_LE(got.size(), qntest::lines(base->second).size()) << what << " " << path << "\n"
                                                                << text;
    }
    for (const auto& l : got) {
      for (char c : l) ASSERT_FALSE(c >= 0 && c < 0x20 && c != '\t') << what << " " << path;
      auto w = pppd_words(l);
      if (path.ends_with("secrets")) {
        EXPECT_EQ(w.size(), 4u) << what << " " << path << ": " << l;
      } else if (path.ends_with("xl2tpd.conf")) {
        EXPECT_TRUE((l.starts_with("[") && l.ends_with("]") && l.find(';') == l.npos) ||
                    (l.find(" = ") != l.npos && l.find(';') == l.npos))
            << what << ": " << l;
      } else if (!w.empty() && (w[0] == "user" || w[0] == "password" || w[0] == "pty")) {
        EXPECT_EQ(w.size(), 2u) << what << " " << path << ": " << l;
      } else if (!w.empty()) {
        EXPECT_FALSE(w[0] == "plugin" && l != "plugin /usr/lib/rp-pppoe.so") << what << ": " << l;
        EXPECT_NE(w[0], "noauth\nx") << what;
      }
    }
  }
  // The link's own commands (the firewall's have their own tests) never
  // gain a word: a refused value only ever leaves words out.
  static const std::set<std::string> own = {"pppd",   "pppoecd", "vconfig", "ifconfig",
                                            "ip",     "route",   "listen",  "xl2tpd",
                                            "insmod", "udhcpc",  "ping"};
  for (const auto& [prog, n] : hostile.commands) {
    if (own.count(prog) == 0) continue;
    auto p = plain.commands.find(prog);
    EXPECT_TRUE(p != plain.commands.end() && n <= p->second)
        << what << ": " << prog << " with " << n << " words";
  }
}

// Thousands of runs rewrite the same files: on a memory file system when
// the machine has one, so the disk's flushes of replaced files do not
// set the pace.
class PppHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved_ = t;
    had_ = std::getenv("TMPDIR") != nullptr;
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  void TearDown() override {
    if (had_)
      ::setenv("TMPDIR", saved_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

struct Link {
  const char* name;
  Settings base;
  std::vector<std::string> keys;
  std::function<void()> start;
};

TEST_F(PppHostile, EverySettingOfEveryLink) {
  const Settings common = {{"wan_ifname", "eth1"},   {"wan_ipaddr", "192.0.2.10"},
                           {"wan_netmask", "255.255.255.0"}, {"ppp_username", "user"},
                           {"ppp_passwd", "secret"}, {"ppp_idletime", "5"},
                           {"lan_ifname", "br0"},    {"ppp_redialperiod", "30"},
                           {"wan_testmode", "1"}};
  auto with = [&](Settings extra) {
    Settings s = common;
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
  };
  const std::vector<std::string> account = {"ppp_username", "ppp_passwd", "ppp_idletime",
                                            "ppp_demand", "mtu_enable", "wan_mtu", "wan_ifname",
                                            "ipv6_enable"};
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> k = account;
    k.insert(k.end(), more.begin(), more.end());
    return k;
  };
  const Link links[] = {
      {"pppoe", with({{"wan_proto", "pppoe"}, {"pppoe_service", "svc"}, {"mtu_enable", "1"}}),
       plus({"pppoe_service", "ppp_mppe", "pppoe_ppp_mtu", "pppoe_ppp_mru", "wan_vdsl",
             "dtag_vlan8", "action_service"}),
       [] { start_pppoe_link(0); }},
      {"pppoe on demand", with({{"wan_proto", "pppoe"}, {"ppp_demand", "1"}}),
       plus({"ppp_idletime"}), [] { start_pppoe_link(0); }},
      {"pppoe dual", with({{"wan_proto", "pppoe_dual"}, {"pptp_use_dhcp", "0"}}),
       plus({"wan_ipaddr_static", "wan_netmask_static", "pppoe_ifname", "pptp_use_dhcp"}),
       [] { start_pppoe_dual_link(0); }},
      {"pppoecd",
       with({{"ppp_demand", "1"}, {"ppp_service", "svc"}, {"ppp_ac", "ac"}, {"ppp_static", "1"}}),
       plus({"ppp_service", "ppp_ac", "ppp_static_ip", "ppp_redialperiod", "pppoe_ifname0"}),
       [] { start_pppoecd_link(0); }},
      {"pptp",
       with({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"pptp_server_name", "vpn.example.net"},
             {"pptp_wan_gateway", "192.0.2.1"}, {"pptp_extraoptions", "maxfail 3"}}),
       plus({"pptp_server_name", "pptp_wan_gateway", "wan_ipaddr", "wan_netmask",
             "pptp_extraoptions", "pptp_iptv", "wan_iface", "lan_ifname", "wan_dns"}),
       [] { start_pptp_link(0); }},
      {"pptp over dhcp", with({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"},
                               {"pptp_server_ip", "198.51.100.7"}}),
       plus({"pptp_server_ip"}), [] { start_pptp_link(1); }},
      {"l2tp",
       with({{"wan_proto", "l2tp"}, {"l2tp_server_name", "vpn.example.net"},
             {"l2tp_wan_gateway", "192.0.2.1"}, {"l2tp_use_dhcp", "0"}}),
       plus({"l2tp_server_name", "l2tp_server_ip", "l2tp_wan_gateway", "l2tp_req_chap",
             "l2tp_encrypt", "lan_ifname"}),
       [] { start_l2tp_link(0); }},
      {"l2tp over dhcp", with({{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "1"},
                               {"l2tp_server_name", "vpn.example.net"},
                               {"l2tp_server_ip", "198.51.100.7"}}),
       plus({"l2tp_server_ip"}), [] { start_l2tp_link(0); }},
      {"stops", with({{"wan_vdsl", "1"}, {"wan_iface", "eth1"}, {"pptp_server_ip", "1.2.3.4"},
                      {"l2tp_server_ip", "1.2.3.4"}, {"pppoe_pid0", "4242"}}),
       {"wan_iface", "wan_ifname", "pptp_server_ip", "l2tp_server_ip", "pppoe_pid0"},
       [] {
         stop_pppoe();
         stop_pptp();
         stop_l2tp();
         stop_pppoecd_link(0);
       }},
  };
  for (const auto& link : links) {
    qntest::Sandbox sb;
    sb.add_iface("eth1");
    sb.write("/fixture/hosts", "198.51.100.7 vpn.example.net\n");
    pppt::settings(sb, link.base);
    Outcome plain = run(sb, link.base, "qn_unused", "", link.start);
    for (const auto& key : link.keys)
      for (const auto& v : kHostile)
        compare(plain, run(sb, link.base, key, v, link.start),
                std::string(link.name) + " " + key + "=" + v.substr(0, 20));
  }
}

TEST_F(PppHostile, EveryEventVariable) {
  const std::map<std::string, std::string> env = {
      {"IFNAME", "ppp0"},      {"IPLOCAL", "100.64.1.2"}, {"IPREMOTE", "100.64.0.1"},
      {"DNS1", "198.51.100.1"}, {"DNS2", "198.51.100.2"}, {"AC_NAME", "ac"},
      {"SRV_NAME", "srv"},     {"MTU", "1492"},           {"BYTES_RCVD", "10"},
      {"BYTES_SENT", "20"}};
  const char* const keys[] = {"wan_iface",  "wan_ipaddr",  "wan_gateway", "wan_get_dns",
                              "ppp_get_ac", "ppp_get_srv", "wan_run_mtu", "pppd_pppifname",
                              "pptp_get_ip", "l2tp_get_ip", "ppp_byte_in", "ppp_byte_out"};
  for (const char* proto : {"pppoe", "pptp", "l2tp"}) {
    // One sandbox per protocol: every run writes the keys afresh.
    qntest::Sandbox sb;
    sb.add_iface("ppp0");
    pppt::settings(sb, {{"wan_proto", proto}, {"wan_ifname", "eth1"}, {"wan_testmode", "1"},
                        {"ppp_traffic", "1"}, {"ppp_demand", "1"}, {"lan_ifname", "br0"},
                        {"wan_gateway_buf", "192.0.2.1"}, {"pptp_ifname", "eth1"},
                        {"l2tp_server_ip", "198.51.100.7"}});
    sb.write("/tmp/ppp/.keep", "");
    for (const auto& [var, good] : env) {
      for (const auto& v : kHostile) {
        std::string what = std::string(proto) + " " + var + "=" + v.substr(0, 20);
        sb.clear_trace();
        auto e = env;
        e[var] = v;
        {
          // In-process, the daemon's environment set around each call.
          qntest::InProcess in{sb};
          for (const auto& [k, val] : e) ::setenv(k.c_str(), val.c_str(), 1);
          std::string ifname = var == "IFNAME" ? v : "ppp0";
          std::string tty = "/dev/ttyS0";
          char* args[] = {const_cast<char*>("ipup"), ifname.data(), tty.data(), nullptr};
          ipup_main(3, args);
          args[0] = const_cast<char*>("ipdown");
          ipdown_main(3, args);
          for (const auto& [k, val] : e) ::unsetenv(k.c_str());
          // Lists and the peer's names may hold blanks; nothing holds a
          // line break or a quote.
          for (const char* k : keys) {
            std::string got = nvram_safe_get(k);
            std::string_view name(k);
            bool text = name == "wan_get_dns" || name == "ppp_get_ac" || name == "ppp_get_srv";
            EXPECT_EQ(got.find_first_of(text ? "\n\r\t'\"$`\\" : "\n\r\t'\"$`\\ ;"),
                      std::string::npos)
                << what << ": " << k << "=" << got;
          }
        }
        for (const auto& l : sb.trace_lines({"exec"})) {
          auto w = qntest::words(l.substr(5));
          size_t most = w[0] == "ip" ? 9 : w[0] == "route" ? 5 : w[0] == "listen" ? 2 : 10;
          EXPECT_LE(w.size(), most) << what << ": " << l;
        }
        EXPECT_EQ(sb.read("/tmp/ppp/link").find_first_of("\n\r '\"$;"), std::string::npos) << what;
      }
    }
  }
  // The connection index of a dropped pppoecd link.
  for (const auto& v : kHostile) {
    qntest::Sandbox sb;
    pppt::settings(sb, {{"ppp_demand", "1"}, {"ppp_demand_1", "1"}, {"wan_ifname", "eth1"}});
    auto r = sb.run("disconnected_pppoe", {v});
    EXPECT_EQ(r.status, 0) << v;
    EXPECT_EQ(sb.trace_lines({"exec", "kill"}), Lines{}) << v;
  }
}

}  // namespace
