// The LAN and IPv6 services' files on a board whose daemons are the stock
// builds (`daemons=stock`): for each IPv6 mode, the DHCPv6 client's and
// server's files, the router advertisements, the DNS and DHCP server and
// the dynamic DNS client are read unchanged by Debian's dhcp6c and dhcp6s
// (in private network and mount namespaces, on interfaces of the names the
// files give), `radvd --configtest`, `dnsmasq --test` and `inadyn
// --check-config`. The firmware board writes what a board without the
// fact writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "tests/common/sandbox.h"
#include "tests/netservices/readers.h"

namespace {

using nstest::Settings;

struct Row {
  const char* name;
  Settings s;
};

const Row kRows[] = {
    {"prefix delegation /56", {{"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "56"}}},
    {"prefix delegation /64, stateful server",
     {{"ipv6_typ", "ipv6pd"}, {"ipv6_pf_len", "64"}, {"dhcp6s_seq_ips", "1"}}},
    {"prefix delegation with the client's raw options",
     {{"ipv6_typ", "ipv6pd"},
      {"ipv6_pf_len", "48"},
      {"dhcp6c_authentication", "0011AAbb"},
      {"dhcp6c_clientid", "00010001"},
      {"dhcp6c_vendorclass", "router"},
      {"dhcp6c_userclass", "home"}}},
    {"native", {{"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:5::"}}},
    {"6to4", {{"ipv6_typ", "ipv6to4"}, {"wan_ipaddr", "203.0.113.2"}}},
};

constexpr const char* kFiles[] = {"/tmp/dhcp6c.conf", "/tmp/dhcp6s.conf", "/tmp/radvd.conf",
                                  "/tmp/dnsmasq.conf", "/tmp/ddns/inadyn.conf"};

void generate(const qntest::Sandbox& sb, const Row& row, const std::string& board) {
  Settings extra{{"ddns_enable", "1"},
                 {"ddns_username", "joe"},
                 {"ddns_passwd", "s3cret"},
                 {"ddns_hostname", "home.example.org"}};
  extra.insert(extra.end(), row.s.begin(), row.s.end());
  nstest::lan_daemons_store(sb, extra);
  sb.write("/etc/board", board);
  for (const char* svc : {"dnsmasq", "dhcp6c"}) sb.service({svc, "start"});
  // What the client's state handler would have stored.
  if (std::string(row.s.front().second) == "ipv6pd") sb.set("ipv6_prefix", "2001:db8:1::");
  sb.set("ipv6_get_dns", "2001:db8::53");
  for (const char* svc : {"dhcp6s", "radvd", "ddns"}) sb.service({svc, "start"});
}

// Debian's DHCPv6 client or server on a file of the sandbox, as a shell
// line that leaves its output in <file>.log: in private network and mount
// namespaces, on one end of a veth pair of the file's name, with the state
// directory the router wrote the DUIDs in for the stock daemons. A parse
// error is "yyerror" or "failed to parse"; a file taken goes on to read
// the router's DUID (a daemon that finds none makes its own, and the
// server, which cannot save one in the router's /var, does not start).
std::string dhcp6_line(const qntest::Sandbox& sb, const std::string& daemon,
                       const std::string& file, const std::string& iface) {
  std::string pid = daemon == "dhcp6c" ? " -p " : " -P ";
  return "unshare -n -m sh -c 'mount --bind " + sb.path("/var/lib/dhcpv6") +
         " /var/lib/dhcpv6 && ip link add " + iface +
         " type veth peer name qnpeer0 && ip link set " + iface + " up && timeout 1 " + daemon +
         " -c " + sb.path(file) + " -f -D" + pid + sb.path(file + ".pid") + " " + iface + "' >" +
         sb.path(file + ".log") + " 2>&1 &\n";
}

std::string dhcp6_verdict(const qntest::Sandbox& sb, const std::string& file) {
  std::string out = sb.read(file + ".log");
  if (out.find("yyerror") != std::string::npos ||
      out.find("failed to parse") != std::string::npos ||
      out.find("get_duid: extracted an existing DUID") == std::string::npos)
    return "rejected: " + out;
  return {};
}

TEST(StockDaemons, DebianReadersTakeTheIpv6AndLanFiles) {
  for (const char* p : {"/usr/sbin/dhcp6c", "/usr/sbin/dhcp6s", "/usr/sbin/radvd",
                        "/usr/sbin/dnsmasq", "/usr/sbin/inadyn"})
    if (std::string why = nstest::skip_reason(p, true); !why.empty()) GTEST_SKIP() << why;
  if (nstest::sh("unshare -n -m true") != 0) GTEST_SKIP() << "cannot make private namespaces";
  std::vector<std::unique_ptr<qntest::Sandbox>> boxes;
  std::string script;
  std::map<std::string, std::pair<int, int>> count;  // reader: taken, tried
  auto verdict = [&](const char* row, const std::string& reader, const std::string& v) {
    count[reader].second++;
    count[reader].first += v.empty() ? 1 : 0;
    EXPECT_EQ(v, "") << row << ": " << reader;
  };
  for (const auto& row : kRows) {
    qntest::Sandbox firmware;
    qntest::Sandbox today;
    boxes.push_back(std::make_unique<qntest::Sandbox>());
    const auto& sb = *boxes.back();
    generate(firmware, row, "daemons=firmware\n");
    generate(today, row, "");
    generate(sb, row, "daemons=stock\n");
    for (const char* f : kFiles) EXPECT_EQ(firmware.read(f), today.read(f)) << row.name << f;
    verdict(row.name, "dnsmasq", nstest::dnsmasq_rejects(sb));
    verdict(row.name, "radvd", nstest::radvd_rejects(sb, "/tmp/radvd.conf"));
    verdict(row.name, "inadyn", nstest::inadyn_rejects(sb, "/tmp/ddns/inadyn.conf"));
    script += dhcp6_line(sb, "dhcp6s", "/tmp/dhcp6s.conf", "qnlan0");
    if (sb.exists("/tmp/dhcp6c.conf"))
      script += dhcp6_line(sb, "dhcp6c", "/tmp/dhcp6c.conf", "qnwan0");
  }
  // The DHCPv6 daemons stay in the foreground: all of them at once.
  nstest::sh("timeout 10 sh -c " + sys::shell_quote(script + "wait\n"));
  for (size_t i = 0; i < boxes.size(); ++i) {
    verdict(kRows[i].name, "dhcp6s", dhcp6_verdict(*boxes[i], "/tmp/dhcp6s.conf"));
    if (boxes[i]->exists("/tmp/dhcp6c.conf"))
      verdict(kRows[i].name, "dhcp6c", dhcp6_verdict(*boxes[i], "/tmp/dhcp6c.conf"));
  }
  for (const auto& [reader, c] : count)
    std::printf("%s took %d of %d files\n", reader.c_str(), c.first, c.second);
}

}  // namespace
