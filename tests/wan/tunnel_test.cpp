// PPTP and L2TP links: the whole options, secrets and xl2tpd files, the
// order of a start (underlay routes, daemon, connect request), redial
// starts and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"
#include "wan/ppp.h"

namespace {

using pppt::Lines;
using pppt::Settings;

// The password holds a blank and a double quote on purpose, so that a secrets file written without
// quoting and escaping fails the comparison. The idle time is in minutes here and in seconds in
// the options files: 5 becomes "idle 300".
const Settings kBase = {{"wan_ifname", "eth1"},         {"wan_ipaddr", "192.0.2.10"},
                        {"wan_netmask", "255.255.255.0"}, {"wan_dns", "192.0.2.53"},
                        {"ppp_username", "isp-user"},    {"ppp_passwd", "pa ss\"q"},
                        {"ppp_idletime", "5"},           {"ppp_redialperiod", "30"},
                        {"lan_ifname", "br0"}};

const Settings kPptp = {{"wan_proto", "pptp"},
                        {"pptp_server_name", "vpn.example.net"},
                        {"pptp_wan_gateway", "192.0.2.1"},
                        {"pptp_use_dhcp", "0"}};
const Settings kL2tp = {{"wan_proto", "l2tp"},
                        {"l2tp_server_name", "vpn.example.net"},
                        {"l2tp_wan_gateway", "192.0.2.1"},
                        {"l2tp_use_dhcp", "0"}};

// One line of a pppd secrets file: user, any server, password, any address. In the file the quote
// inside the password has a backslash before it, so the text reads "pa ss\"q" and pppd still sees
// one word.
const std::string kSecret = "\"isp-user\" * \"pa ss\\\"q\" *\n";

// The options that end the PPTP file in every case below. Only lines typed by the user as extra
// options may follow them, so a case appends those after this string.
const std::string kPptpTail =
    "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\nlcp-echo-failure 20\n"
    "lcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\nlock\nnoauth\n";

// The underlay of a static tunnel: the interface address, the temporary
// routes while the server name is resolved, the host route that stays.
const Lines kUnderlay = {"ifaddr eth1 192.0.2.10 255.255.255.0",
                         "ifflags eth1 0x1043",
                         "exec ip route add 192.0.2.53/32 via 192.0.2.1 dev eth1",
                         "exec ip route add 0.0.0.0/0 via 192.0.2.1 dev eth1",
                         "resolve vpn.example.net",
                         "exec ip route del 0.0.0.0/0 via 192.0.2.1 dev eth1",
                         "exec ip route del 192.0.2.53/32 via 192.0.2.1 dev eth1",
                         "exec ip route add 198.51.100.7/32 via 192.0.2.1 dev eth1"};

void board(const qntest::Sandbox& sb) {
  sb.add_iface("eth1");
  // The address given here is the one that the host route, the stored server address and the lns
  // line are compared with, so a change has to be made in those places too.
  sb.write("/fixture/hosts", "198.51.100.7 vpn.example.net\n");
}

// Joins the parts into one flat list and keeps their order, so that the underlay steps can be set
// between what a start does before and after them.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Pptp, StaticStartWholeFilesAndOrder) {
  qntest::Sandbox sb;
  board(sb);
  pppt::settings(sb, kBase, kPptp);
  sb.clear_trace();
  {
    qntest::InProcess in{sb};
    start_pptp_link(0);
  }
  // The pty line makes pppd start pptp itself as its terminal. The quotes keep that command, with
  // its arguments, one word for pppd, and --localbind takes its address from wan_ipaddr.
  EXPECT_EQ(sb.read("/tmp/ppp/options.pptp"),
            "defaultroute\nusepeerdns\n"
            "pty 'pptp vpn.example.net --localbind 192.0.2.10 --nolaunchpppd'\n"
            "user 'isp-user'\nmppe required,stateless\n" +
                kPptpTail);
  // Both files hold the password in clear text, so the mode is checked as well as the content:
  // nobody but the owner may read them.
  for (const char* f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    EXPECT_EQ(sb.read(f), kSecret) << f;
    EXPECT_EQ(sb.mode(f), 0600u) << f;
  }
  EXPECT_EQ(sb.mode("/tmp/ppp/options.pptp"), 0600u);
  // The resolved address has to outlive the start, because the stop deletes the host route by this
  // setting and not by the server name.
  EXPECT_EQ(sb.get("pptp_server_ip"), "198.51.100.7");
  EXPECT_EQ(sb.get("pptp_ifname"), "eth1");
  Lines fx = pppt::effects(sb);
  // The + 1 takes in the pppd line itself. Up to there the steps are compared one by one, and
  // head.size() is then the place where the rest begins.
  Lines head(fx.begin(), std::find(fx.begin(), fx.end(), "exec pppd file /tmp/ppp/options.pptp") + 1);
  // The host route must stand before pppd runs: the options ask for a default route through the
  // tunnel, and without a route of its own the server would be looked for inside the tunnel that
  // leads to it.
  EXPECT_EQ(head,
            concat({{"exec rmmod nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre "
                     "nf_conntrack_proto_gre ip_nat_pptp ip_nat_proto_gre ip_conntrack_pptp "
                     "ip_conntrack_proto_gre",
                     pppt::kPppModules + " gre pptp", "exec /tmp/ppp/redial 30",
                     "write /proc/sys/net/ipv4/ip_forward 1"},
                    kUnderlay,
                    {"exec pppd file /tmp/ppp/options.pptp"}}));
  // Then the firewall is built again for the tunnel and the wireless
  // supervision restarted.
  Lines tail(fx.begin() + static_cast<long>(head.size()), fx.end());
  // After the dial only two things are fixed: the rules are restored somewhere in the tail, and
  // wland is the last step. Other steps may come between them.
  EXPECT_NE(std::find(tail.begin(), tail.end(), "exec iptables-restore /tmp/.ipt"), tail.end());
  EXPECT_EQ(fx.back(), "exec wland");
}

TEST(Pptp, OptionsFileVariants) {
  // A case lays its extra settings over kBase and gives the whole file that must come out, so that
  // an option that is added, lost or moved shows up.
  struct Case {
    const char* what;
    Settings extra;
    std::string file;
  };
  const std::string head = "defaultroute\nusepeerdns\n";
  // The closing quote is left off because a case may add arguments inside it: " --nobuffer
  // --sync'" in the first one, a bare "'" in others.
  const std::string pty = "pty 'pptp vpn.example.net --localbind 192.0.2.10 --nolaunchpppd";
  // Without pptp_encrypt the file demands stateless MPPE, and "0" turns it into nomppe and noccp.
  // On demand, the idle time is 5 * 60 = 300. Extra lines come out with plain line feeds, and the
  // last one gets its line end even when the setting has none, as with noipv6.
  const Case cases[] = {
      {"no reordering buffer, synchronous, no encryption",
       {{"pptp_reorder", "0"}, {"pptp_synchronous", "1"}, {"pptp_encrypt", "0"}},
       head + pty + " --nobuffer --sync'\nsync\nuser 'isp-user'\nnomppe\nnoccp\n" + kPptpTail},
      {"mtu, on demand",
       {{"mtu_enable", "1"}, {"wan_mtu", "1400"}, {"ppp_demand", "1"}},
       head + pty +
           "'\nuser 'isp-user'\nmtu 1400\nidle 300\ndemand\npersist\n10.64.64.64:10.112.112.112\n"
           "ipcp-accept-remote\nipcp-accept-local\nconnect true\nnoipdefault\nktune\n"
           "mppe required,stateless\n" +
           kPptpTail},
      {"extra options as typed, a form's CR LF line ends",
       {{"pptp_extraoptions", "refuse-pap\r\nmru 1400\r\n"}},
       head + pty + "'\nuser 'isp-user'\nmppe required,stateless\n" + kPptpTail +
           "refuse-pap\nmru 1400\n"},
      {"an extra line with a control character is left out",
       {{"pptp_extraoptions", "lcp-max-configure 5\nbad\x1bline\nnoipv6"}},
       head + pty + "'\nuser 'isp-user'\nmppe required,stateless\n" + kPptpTail +
           "lcp-max-configure 5\nnoipv6\n"},
      {"no local address: pptp binds to any",
       {{"wan_ipaddr", ""}},
       head + "pty 'pptp vpn.example.net --nolaunchpppd'\nuser 'isp-user'\n"
              "mppe required,stateless\n" +
           kPptpTail},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    // The settings of kPptp are not needed here, since the server and the user reach
    // write_pptp_options as arguments.
    pppt::settings(sb, kBase, c.extra);
    qntest::InProcess in{sb};
    write_pptp_options("vpn.example.net", "isp-user");
    EXPECT_EQ(sb.read("/tmp/ppp/options.pptp"), c.file) << c.what;
  }
  // A server that is no host name writes no pty line at all.
  qntest::Sandbox sb;
  pppt::settings(sb, kBase);
  qntest::InProcess in{sb};
  // The quote in this name would end the quoting of the pty line and let the rest stand as words
  // of its own. The other lines must come out unchanged.
  write_pptp_options("vpn'; reboot; '", "isp-user");
  EXPECT_EQ(sb.read("/tmp/ppp/options.pptp"),
            head + "user 'isp-user'\nmppe required,stateless\n" + kPptpTail);
}

// A redial start rewrites nothing; over DHCP only the options file is
// written again (with the server address the lease brought). The redial
// daemon starts once with a boot start and never with a redial start, also
// over DHCP, where the options file is written twice.
TEST(Pptp, RedialStartsLeaveTheFilesAloneAndStartNoRedialDaemon) {
  // Mode 0 is the boot start and mode 1 the redial start. Each is run with a static and with a
  // DHCP underlay, every time in a fresh sandbox, so a file found later was written by that very
  // start.
  for (int mode : {0, 1}) {
    for (const char* dhcp : {"0", "1"}) {
      std::string what = std::to_string(mode) + " dhcp " + dhcp;
      qntest::Sandbox sb;
      board(sb);
      pppt::settings(sb, kBase, kPptp);
      pppt::settings(sb, {{"pptp_use_dhcp", dhcp}, {"pptp_server_ip", "198.51.100.8"}});
      sb.clear_trace();
      {
        qntest::InProcess in{sb};
        start_pptp_link(mode);
      }
      Lines fx = pppt::effects(sb);
      // An exact count finds a second redial daemon as well as a missing one.
      EXPECT_EQ(std::count(fx.begin(), fx.end(), "exec /tmp/ppp/redial 30"), mode == 0 ? 1 : 0)
          << what;
      if (mode == 0) continue;
      EXPECT_FALSE(sb.exists("/tmp/ppp/chap-secrets")) << what;
      EXPECT_EQ(std::count_if(fx.begin(), fx.end(),
                              [](const std::string& l) { return l.starts_with("exec insmod zlib"); }),
                0)
          << what;
      // dhcp is a plain char pointer, so == "1" would compare addresses; the first character is
      // enough to tell the two values apart.
      if (dhcp[0] == '1') {
        EXPECT_TRUE(sb.read("/tmp/ppp/options.pptp")
                        .starts_with("defaultroute\nusepeerdns\npty 'pptp 198.51.100.8 "));
        // The lease never came: sixty one-second checks, then the dial.
        EXPECT_EQ(std::count(fx.begin(), fx.end(), "sleep 1000"), 60);
      } else {
        EXPECT_FALSE(sb.exists("/tmp/ppp/options.pptp"));
      }
    }
  }
}

TEST(L2tp, BootStartWholeFilesAndOrder) {
  qntest::Sandbox sb;
  board(sb);
  pppt::settings(sb, kBase, kL2tp);
  sb.clear_trace();
  EXPECT_EQ(sb.service({"l2tp_boot", "start"}).status, 0);
  // The section carries the server's name while lns carries the resolved address. The name matters
  // again later: the connect request sent to the daemon has to use the same one to find this
  // section.
  EXPECT_EQ(sb.read("/tmp/xl2tpd/xl2tpd.conf"),
            "[global]\nport = 1701\ndebug avp = no\ndebug network = no\ndebug packet = no\n"
            "debug state = no\ndebug tunnel = no\n[lac vpn.example.net]\nlns = 198.51.100.7\n"
            "require chap = yes\nrefuse pap = yes\nredial = yes\nredial timeout = 15\n"
            "require authentication = yes\nname = isp-user\n"
            "pppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n");
  // No encryption setting is given in this test, and the file then has nomppe and noccp, whereas
  // the PPTP file demands MPPE in the same situation.
  EXPECT_EQ(sb.read("/tmp/ppp/options.l2tp"),
            "defaultroute\nusepeerdns\nuser 'isp-user'\ndefault-asyncmap\ncrtscts\nnopcomp\n"
            "refuse-eap\nnoaccomp\nnomppe\nnoccp\nnovj\nnobsdcomp\n"
            "nodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\nlcp-echo-adaptive\nlock\n"
            "noauth\n");
  for (const char* f : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
    EXPECT_EQ(sb.read(f), kSecret) << f;
    EXPECT_EQ(sb.mode(f), 0600u) << f;
  }
  EXPECT_EQ(sb.get("l2tp_server_ip"), "198.51.100.7");
  // pppd runs its ip-up script by this path. As the path is a link, rc is started under the name
  // ip-up and can tell from it what to do.
  EXPECT_EQ(pppt::link_of(sb, "/tmp/ppp/ip-up"), "/sbin/rc");
  EXPECT_EQ(pppt::link_of(sb, "/tmp/ppp/connect-errors"), "/dev/null");
  // Exactly one connect request, after the daemon has had its second.
  EXPECT_EQ(pppt::effects(sb),
            concat({{"exec insmod n_hdlc"},
                    kUnderlay,
                    {pppt::kPppModules +
                         " ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp",
                     "exec /tmp/ppp/redial 30", "write /proc/sys/net/ipv4/ip_forward 1",
                     "exec xl2tpd", "sleep 1000",
                     "fifo /var/run/xl2tpd/l2tp-control c vpn.example.net\\n"}}));
}

TEST(L2tp, FileVariantsRedialAndDemand) {
  struct Case {
    const char* what;
    Settings extra;
    std::string conf_lac;  // the lac section's three yes/no lines
    std::string options;
  };
  const std::string tail =
      "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\n"
      "lcp-echo-adaptive\nlock\nnoauth\n";
  // L2TP writes the MTU as both mtu and mru, ahead of everything else. Asking for encryption also
  // brings in require-mschap-v2, because MPPE takes its keys from that login.
  const Case cases[] = {
      {"chap not required, pap refused, no authentication, no encryption, ipv6",
       {{"l2tp_req_chap", "0"}, {"l2tp_ref_pap", "1"}, {"l2tp_req_auth", "0"},
        {"l2tp_encrypt", "0"}, {"ipv6_enable", "1"}},
       "require chap = no\nrefuse pap = yes\nredial = yes\nredial timeout = 15\n"
       "require authentication = no\n",
       "defaultroute\nusepeerdns\nuser 'isp-user'\ndefault-asyncmap\ncrtscts\nnopcomp\n"
       "refuse-eap\nnoaccomp\nnomppe\nnoccp\n" +
           tail + "+ipv6\n"},
      {"mtu, on demand",
       {{"mtu_enable", "1"}, {"wan_mtu", "1460"}, {"ppp_demand", "1"}, {"l2tp_ref_pap", "0"},
        {"l2tp_encrypt", "1"}},
       "require chap = yes\nrefuse pap = no\nredial = yes\nredial timeout = 15\n"
       "require authentication = yes\n",
       "mtu 1460\nmru 1460\ndefaultroute\nusepeerdns\nuser 'isp-user'\nidle 300\n"
       "ipcp-accept-remote\nipcp-accept-local\nnoipdefault\nconnect true\nktune\n"
       "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\nmppe required,stateless\n"
       "require-mschap-v2\n" +
           tail},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    board(sb);
    pppt::settings(sb, kBase, kL2tp);
    pppt::settings(sb, c.extra);
    sb.service({"l2tp_boot", "start"});
    std::string conf = sb.read("/tmp/xl2tpd/xl2tpd.conf");
    // The lines around conf_lac are part of the searched text, so the settings must follow lns
    // directly and name must come right after them, with nothing in between.
    EXPECT_NE(conf.find("lns = 198.51.100.7\n" + c.conf_lac + "name = isp-user\n"),
              std::string::npos)
        << c.what << "\n"
        << conf;
    EXPECT_EQ(sb.read("/tmp/ppp/options.l2tp"), c.options) << c.what;
  }
  // On demand the activity listener dials; no connect request is sent.
  qntest::Sandbox sb;
  board(sb);
  pppt::settings(sb, kBase, kL2tp);
  pppt::settings(sb, {{"ppp_demand", "1"}});
  sb.service({"l2tp_boot", "start"});
  Lines fx = pppt::effects(sb);
  EXPECT_EQ(Lines(fx.end() - 3, fx.end()), (Lines{"exec xl2tpd", "sleep 1000", "exec listen br0"}));
  // A redial start writes nothing and asks the daemon to dial again.
  sb.write("/tmp/xl2tpd/xl2tpd.conf", "kept\n");
  // Demand is switched off again, or this start would end with the listener, as the one above did,
  // and send no request.
  pppt::settings(sb, {{"ppp_demand", "0"}});
  sb.clear_trace();
  sb.service({"l2tp_redial", "start"});
  EXPECT_EQ(sb.read("/tmp/xl2tpd/xl2tpd.conf"), "kept\n");
  fx = pppt::effects(sb);
  EXPECT_EQ(Lines(fx.end() - 3, fx.end()),
            (Lines{"exec xl2tpd", "sleep 1000",
                   "fifo /var/run/xl2tpd/l2tp-control c vpn.example.net\\n"}));
}

TEST(Tunnels, StopsEndTheirDaemonsAndTheServerRoute) {
  struct Case {
    const char* service;
    Settings keys;
    Lines effects;
  };
  // In the last case the stored address carries more words. No route command may be built from it,
  // but the daemons are still stopped.
  const Case cases[] = {
      {"pptp",
       {{"pptp_server_ip", "198.51.100.7"}},
       {"exec ip route del 198.51.100.7/32 dev eth1", "kill TERM pppd", "kill TERM pptp",
        "kill TERM listen"}},
      {"l2tp",
       {{"l2tp_server_ip", "198.51.100.7"}},
       {"exec ip route del 198.51.100.7/32 dev eth1", "kill TERM pppd", "kill TERM xl2tpd",
        "kill TERM listen"}},
      {"l2tp",
       {{"l2tp_server_ip", "198.51.100.7 dev lo"}},
       {"kill TERM pppd", "kill TERM xl2tpd", "kill TERM listen"}},
  };
  for (const auto& c : cases) {
    qntest::Sandbox sb;
    board(sb);
    pppt::settings(sb, kBase, c.keys);
    // All four daemons run in each case, so a stop that also signals the other protocol's daemon
    // adds a line and fails.
    for (const char* p : {"pppd", "pptp", "xl2tpd", "listen"}) sb.add_process(p);
    sb.write("/tmp/ppp/link", "ppp0");
    sb.clear_trace();
    sb.service({c.service, "stop"});
    // The order counts too: the server route goes first, then pppd, then the daemon that carries
    // it, and the listener last.
    EXPECT_EQ(pppt::effects(sb), c.effects) << c.service;
    EXPECT_FALSE(sb.exists("/tmp/ppp/link")) << c.service;
  }
}

}  // namespace
