// The real readers of the generated PPP files: Debian's pppd parses and
// checks every options file in a dry run, and xl2tpd starts on the
// generated configuration and takes a connect request through its control
// pipe. Both run in private namespaces and need root; the tests skip
// otherwise.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "platform/system.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/wan/ppp_fixture.h"
#include "wan/ppp.h"

namespace {

using qntest::host;

using pppt::Settings;

std::string skip_reason() {
  if (::geteuid() != 0) return "pppd and xl2tpd run in private namespaces, which needs root";
  if (host("command -v pppd && command -v xl2tpd && command -v unshare && command -v ip") != 0)
    return "pppd, xl2tpd, unshare or ip is not installed (packages ppp, xl2tpd)";
  if (host("unshare --net --mount true") != 0) return "cannot make network and mount namespaces";
  return {};
}

// Debian's pppd reads the file as a stock board gets it (the firmware-only
// items of platform/board.h), and negotiates IPv6 unless told not to, the
// router's only with "+ipv6" or "ipv6".
std::string as_debian_reads(const std::string& text) {
  std::string out = daemon_dialect_text(text, {kFirmwarePppd}, "ppptest");
  bool ipv6 = false;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::string first = l.substr(0, l.find(' '));
    ipv6 = ipv6 || first == "+ipv6" || first == "ipv6";
  }
  if (!ipv6) out += "noipv6\n";
  return out;
}

// A string as pppd's dry run prints it back.
std::string as_printed(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// pppd's dry run on an options file: it reads the file the way the daemon
// does, checks the options against each other and prints what it took.
// In the namespaces /dev/ppp is a plain file (all pppd's kernel check
// asks), the system options file is empty, and each interface the file
// names is a veth pair, which rp-pppoe takes for Ethernet.
// `as_written`: the file goes to pppd as it stands (a stock board's).
int pppd_dry_run(const qntest::Sandbox& sb, const std::string& file,
                 const std::vector<std::string>& ifaces, const std::string& args, std::string* out,
                 bool as_written = false) {
  std::string d = sb.path("/check");
  sb.write("/check/options", as_written ? sb.read(file) : as_debian_reads(sb.read(file)));
  sb.write("/check/empty", "");
  std::string script =
      "set -e\nmount --make-rprivate /\nmkdir -p " + d + "/dev\nmount --rbind /dev " + d +
      "/dev\nmount -t tmpfs tmpfs /dev\n"
      "for n in null zero urandom random tty; do ln -s " + d + "/dev/$n /dev/$n; done\n"
      ": > /dev/ppp\nmount --bind " + d + "/empty /etc/ppp/options\n";
  int i = 0;
  for (const auto& n : ifaces)
    script += "ip link add " + n + " type veth peer name qnp" + std::to_string(i++) + "\n";
  script += "set +e\npppd file " + d + "/options " + args + " dryrun nodetach\n";
  sb.write("/check/run.sh", script);
  return host("unshare --net --mount sh " + d + "/run.sh", out);
}

class PppReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = skip_reason();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Accounts that only the quoting keeps one word each.
const Settings kAccounts[] = {
    {{"ppp_username", "isp-user@example.net"}, {"ppp_passwd", "s3cret"}},
    {{"ppp_username", "o'brien \"x\"\\y #1"}, {"ppp_passwd", "p w'\"\\#;$(reboot)"}},
};

// A link of the table and the file its start writes.
struct Case {
  const char* what;
  Settings settings;
  int link;  // 0 pppoe, 1 pppoe_dual, 2 pptp, 3 l2tp
  std::string file;
  std::vector<std::string> ifaces;
};

void start_link(const qntest::Sandbox& sb, const Case& c) {
  qntest::InProcess in{sb};
  if (c.link == 0) start_pppoe_link(0);
  if (c.link == 1) start_pppoe_dual_link(0);
  if (c.link == 2) start_pptp_link(0);
  if (c.link == 3) start_l2tp_link(0);
}

TEST_F(PppReaders, PppdTakesEveryOptionsFile) {
  const Case cases[] = {
      {"pppoe", {{"pppoe_service", "my isp"}}, 0, "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pppoe on demand, mtu, compression, multilink, ipv6",
       {{"ppp_demand", "1"}, {"mtu_enable", "1"}, {"wan_mtu", "1492"}, {"ppp_compression", "1"},
        {"ppp_mlppp", "1"}, {"ipv6_enable", "1"}, {"ppp_asyncmap", "1"}, {"ppp_debug", "1"}},
       0, "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pppoe on a VDSL line", {{"wan_vdsl", "1"}}, 0, "/tmp/ppp/options.pppoe",
       {"eth1", "eth1.0007"}},
      {"pppoe with its own mtu and mru at pppd's bounds",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "16384"}, {"pppoe_ppp_mru", "128"}}, 0,
       "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pppoe with its own mtu and mru of 65536",
       {{"mtu_enable", "0"}, {"pppoe_ppp_mtu", "65536"}, {"pppoe_ppp_mru", "65536"}}, 0,
       "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pppoe dual access, ipv6", {{"ipv6_enable", "1"}, {"pptp_use_dhcp", "1"}}, 1,
       "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pptp", {}, 2, "/tmp/ppp/options.pptp", {}},
      {"pptp on demand, synchronous, mtu, extra options",
       {{"ppp_demand", "1"}, {"pptp_synchronous", "1"}, {"pptp_reorder", "0"},
        {"pptp_encrypt", "0"}, {"mtu_enable", "1"}, {"wan_mtu", "1400"},
        {"pptp_extraoptions", "refuse-eap\r\nmaxfail 3\r\n"}},
       2, "/tmp/ppp/options.pptp", {}},
      {"l2tp", {}, 3, "/tmp/ppp/options.l2tp", {}},
      {"l2tp on demand, no encryption, mtu, ipv6",
       {{"ppp_demand", "1"}, {"l2tp_encrypt", "0"}, {"mtu_enable", "1"}, {"wan_mtu", "1460"},
        {"ipv6_enable", "1"}},
       3, "/tmp/ppp/options.l2tp", {}},
  };
  for (const auto& account : kAccounts) {
    for (const auto& c : cases) {
      qntest::Sandbox sb;
      sb.add_iface("eth1");
      pppt::settings(sb,
                     {{"wan_ifname", "eth1"}, {"wan_ipaddr", "192.0.2.10"},
                      {"wan_netmask", "255.255.255.0"}, {"pptp_server_name", "vpn.example.net"},
                      {"l2tp_server_name", "vpn.example.net"}, {"ppp_idletime", "5"},
                      {"pptp_use_dhcp", "0"}, {"l2tp_use_dhcp", "0"}},
                     c.settings);
      pppt::settings(sb, account);
      start_link(sb, c);
      std::string out;
      // xl2tpd hands pppd the tunnel's pty; here there is none.
      int st = pppd_dry_run(sb, c.file, c.ifaces, c.link == 3 ? "pty /bin/true" : "", &out);
      EXPECT_EQ(st, 0) << c.what << "\n" << sb.read(c.file) << out;
      // The account name comes back as it was stored: one word.
      EXPECT_NE(out.find("user " + as_printed(account[0].second) + "\t"), std::string::npos)
          << c.what << out;
      // Neither the file's password nor anything after it became options.
      EXPECT_EQ(out.find("reboot"), std::string::npos) << c.what << out;
    }
  }
}

// On a board whose daemons are stock, every link's options file is taken
// by pppd's dry run as written: the plugin at the stock path, encryption
// in the stock words, the firmware's compression patch left out. The
// firmware board writes what a board without the fact writes.
TEST_F(PppReaders, StockPppdTakesEveryOptionsFileUnchanged) {
  const Case cases[] = {
      {"pppoe", {}, 0, "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pppoe compression, encryption words, demand, ipv6",
       {{"ppp_compression", "1"},
        {"ppp_mppe", "mppe required,stateless"},
        {"ppp_demand", "1"},
        {"ipv6_enable", "1"},
        {"ppp_mlppp", "1"}},
       0,
       "/tmp/ppp/options.pppoe",
       {"eth1"}},
      {"pppoe other encryption words",
       {{"ppp_mppe", "mppe stateful"}},
       0,
       "/tmp/ppp/options.pppoe",
       {"eth1"}},
      {"pppoe dual access", {{"pptp_use_dhcp", "1"}}, 1, "/tmp/ppp/options.pppoe", {"eth1"}},
      {"pptp encrypted", {}, 2, "/tmp/ppp/options.pptp", {}},
      {"pptp plain, synchronous",
       {{"pptp_encrypt", "0"}, {"pptp_synchronous", "1"}},
       2,
       "/tmp/ppp/options.pptp",
       {}},
      {"l2tp encrypted", {}, 3, "/tmp/ppp/options.l2tp", {}},
      {"l2tp plain", {{"l2tp_encrypt", "0"}}, 3, "/tmp/ppp/options.l2tp", {}},
  };
  auto generate = [](const qntest::Sandbox& sb, const Case& c, const std::string& board) {
    sb.add_iface("eth1");
    pppt::settings(sb,
                   {{"wan_ifname", "eth1"},
                    {"wan_ipaddr", "192.0.2.10"},
                    {"wan_netmask", "255.255.255.0"},
                    {"pptp_server_name", "vpn.example.net"},
                    {"l2tp_server_name", "vpn.example.net"},
                    {"pptp_use_dhcp", "0"},
                    {"l2tp_use_dhcp", "0"},
                    {"ppp_username", "isp-user"},
                    {"ppp_passwd", "s3cret"}},
                   c.settings);
    sb.write("/etc/board", board);
    start_link(sb, c);
  };
  int taken = 0;
  for (const auto& c : cases) {
    qntest::Sandbox firmware;
    qntest::Sandbox today;
    qntest::Sandbox sb;
    generate(firmware, c, "daemons=firmware\n");
    generate(today, c, "");
    EXPECT_EQ(firmware.read(c.file), today.read(c.file)) << c.what;
    generate(sb, c, "daemons=stock\n");
    std::string out;
    int st = pppd_dry_run(sb, c.file, c.ifaces, c.link == 3 ? "pty /bin/true" : "", &out, true);
    taken += st == 0 ? 1 : 0;
    EXPECT_EQ(st, 0) << c.what << "\n" << sb.read(c.file) << out;
  }
  std::printf("pppd took %d of %zu files\n", taken, std::size(cases));
}

// xl2tpd starts on the generated file in a network namespace of its own,
// and the connect request the start sends through the control pipe makes
// it dial the server (its own loopback there).
TEST_F(PppReaders, Xl2tpdStartsAndTakesTheConnectRequest) {
  qntest::Sandbox sb;
  sb.add_iface("eth1");
  sb.write("/fixture/hosts", "127.0.0.1 vpn.example.net\n");
  pppt::settings(sb, {{"wan_ifname", "eth1"}, {"wan_ipaddr", "192.0.2.10"},
                      {"wan_netmask", "255.255.255.0"}, {"l2tp_server_name", "vpn.example.net"},
                      {"l2tp_use_dhcp", "0"}, {"ppp_username", "o'brien \"x\""},
                      {"ppp_passwd", "pw"}});
  {
    qntest::InProcess in{sb};
    start_l2tp_link(0);
  }
  std::string conf = sb.path("/tmp/xl2tpd/xl2tpd.conf");
  std::string pipe = sb.path("/var/run/xl2tpd/l2tp-control");
  std::string log = sb.path("/check/xl2tpd.log");
  std::string done = sb.path("/check/done");
  sb.write("/check/.keep", "");
  // The daemon lives at most a few seconds whatever happens here.
  std::string script = "ip link set lo up; xl2tpd -D -c " + conf + " -C " + pipe + " -p " +
                       sb.path("/check/pid") + " -s " + sb.path("/tmp/ppp/chap-secrets") +
                       " >" + log + " 2>&1 & x=$!; i=0; while [ ! -e " + done +
                       " ] && [ $i -lt 60 ] && kill -0 $x 2>/dev/null; do sleep 0.1; "
                       "i=$((i+1)); done; kill $x 2>/dev/null; wait $x";
  std::thread daemon([&] { host("unshare --net sh -c " + sys::shell_quote(script)); });
  bool requested = false;
  for (int i = 0; i < 50 && !requested; ++i) {
    struct stat st {};
    if (::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      qntest::InProcess in{sb};
      requested = l2tp_connect_request("vpn.example.net");
    }
    if (!requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string text;
  for (int i = 0; i < 30 && text.find("Connecting to host 127.0.0.1") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = qntest::host_file(log);
  }
  sb.write("/check/done", "");
  daemon.join();
  text = qntest::host_file(log);
  EXPECT_TRUE(requested) << text;
  EXPECT_NE(text.find("Connecting to host 127.0.0.1, port 1701"), std::string::npos) << text;
  EXPECT_EQ(text.find("parse error"), std::string::npos) << text;
  // Without a daemon on the pipe the request fails at once, never blocks.
  qntest::InProcess in{sb};
  EXPECT_FALSE(l2tp_connect_request("vpn.example.net"));
}

}  // namespace
