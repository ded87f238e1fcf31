// The routing daemons: the whole generated files, the settings the routing
// start derives, and the routing daemon's own reading of its file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// The routing daemon's parse-only run over a generated file: "" when it
// reads it, else its complaint. Debian ships the 1.6 release, whose syntax
// the file is written in.
std::string bird_rejects(const qntest::Sandbox& sb) {
  // Without an executable bird the result is the same as for an accepted file, so on such a host
  // the tests rest on their text comparisons alone.
  if (::access("/usr/sbin/bird", X_OK) != 0) return {};
  // popen hands over standard output only, so errors are redirected into it to get bird's
  // complaint.
  FILE* p = ::popen(("/usr/sbin/bird -p -c '" + sb.path("/tmp/bird/bird.conf") + "' 2>&1").c_str(),
                    "r");
  if (p == nullptr) return "cannot run bird";
  std::string out;
  char buf[512];
  // The pipe is read to its end before pclose, so bird can write its whole complaint and exit by
  // itself.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = ::pclose(p);
  // Only a normal exit with status 0 counts as accepted. The prefix keeps the result from being
  // empty when bird fails without a word.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? std::string() : "rejected: " + out;
}

void base(const qntest::Sandbox& sb) {
  sb.load_defaults(qntest::Factory::reset);
  sb.set("lan_ipaddr", "192.168.7.1");
  sb.set("lan_ifname", "br0");
  sb.set("wan_ifname", "eth1");
}

// Every bird file expected here starts with this text, compared byte for byte, including the blank
// after the device block.
const char* const kHead =
    "router id 192.168.7.1;\n"
    "protocol kernel { learn; persist; scan time 10; import all; export all; }\n"
    "protocol device { scan time 10; } \n"
    "protocol direct { interface \"*\";}\n";

TEST(Bird, EachProtocolWholeFileReadByTheDaemon) {
  struct Case {
    const char* mode;
    const char* dr;
    std::string body;
  };
  // The mode picks the protocol block, "router" giving RIP. dr_setting picks the sides: 1 the WAN
  // interface, 2 the LAN, 3 both, 0 none.
  const Case cases[] = {
      {"router", "3",
       "protocol rip Borlund_rip {\n\tinterface \"br0\" { };\n\tinterface \"eth1\" { };\n"
       "\timport filter { print \"importing\"; accept; };\n"
       "\texport filter { print \"exporting\"; accept; };\n}\n"},
      {"ospf", "1",
       "protocol ospf Borlund_ospf {\narea 0 {\n"
       "interface \"eth1\" { cost 1; authentication simple; password \"s3cret\"; };\n};\n}\n"},
      // No side chosen: the area has no interfaces.
      {"ospf", "0", "protocol ospf Borlund_ospf {\narea 0 {\n};\n}\n"},
      {"bgp", "2",
       "protocol bgp {\nlocal as 65001;\nneighbor 192.168.7.2 as 65002;\nexport all;\n"
       "import all;\n}\n"},
  };
  // The same file whichever build of the daemons the board names: the
  // routing daemon has no firmware-only items.
  for (const char* board : {"", "daemons=stock\n"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + " dr_setting " + c.dr + " " + board);
      qntest::Sandbox sb;
      base(sb);
      sb.write("/etc/board", board);
      sb.set("wk_mode", c.mode);
      sb.set("dr_setting", c.dr);
      sb.set("routing_ospf_passwd", "s3cret");
      sb.set("routing_bgp_as", "65001");
      sb.set("routing_bgp_neighbor_ip", "192.168.7.2");
      sb.set("routing_bgp_neighbor_as", "65002");
      sb.clear_trace();
      sb.service({"zebra", "start"});
      EXPECT_EQ(sb.read("/tmp/bird/bird.conf"), kHead + c.body);
      // The file can hold the OSPF password in plain text, so only its owner may read it.
      EXPECT_EQ(sb.mode("/tmp/bird/bird.conf"), 0600u);
      EXPECT_EQ(sb.mode("/tmp/bird/run"), 0744u);
      EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec bird -c /tmp/bird/bird.conf"}));
      EXPECT_EQ(bird_rejects(sb), "");
      const std::string d = c.dr;
      // The start also writes its choice of sides back into the settings: dr_setting 2 gives
      // routing_wan off and routing_lan on, 3 gives on for both.
      EXPECT_EQ(sb.get("routing_wan"), d == "1" || d == "3" ? "on" : "off");
      EXPECT_EQ(sb.get("routing_lan"), d == "2" || d == "3" ? "on" : "off");
    }
}

TEST(Bird, GatewayTouchesNothingAndHostileValuesAddNoLine) {
  qntest::Sandbox sb;
  base(sb);
  sb.set("wk_mode", "gateway");
  // A marker value: had the start derived the routing settings in gateway mode, it would be
  // overwritten.
  sb.set("routing_ospf", "keep");
  sb.clear_trace();
  sb.service({"zebra", "start"});
  EXPECT_EQ(sb.get("routing_ospf"), "keep");
  EXPECT_FALSE(sb.exists("/tmp/bird/bird.conf"));
  EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});

  sb.set("wk_mode", "ospf");
  sb.set("dr_setting", "3");
  // Both values try to close their quoted string and block and to open a protocol of their own.
  sb.set("lan_ifname", "br0\"; };\nprotocol static {");
  sb.set("routing_ospf_passwd", "x\"; };\n};\nprotocol bgp { neighbor 1.2.3.4 as 1;");
  sb.service({"zebra", "start"});
  // The area stays empty although eth1 is a good name, because its line would have to carry the
  // refused password. The explicit std::string is needed since two character pointers cannot be
  // added.
  EXPECT_EQ(sb.read("/tmp/bird/bird.conf"),
            std::string(kHead) + "protocol ospf Borlund_ospf {\narea 0 {\n};\n}\n");
  EXPECT_EQ(bird_rejects(sb), "");
}

TEST(Olsrd, WholeFileFromSettingsAndVerbatimText) {
  // The daemon is not packaged in Debian: the file is compared whole.
  qntest::Sandbox sb;
  base(sb);
  sb.set("wk_mode", "olsr");
  sb.set("olsrd_pollsize", "0.1");
  sb.set("olsrd_redundancy", "2");
  sb.set("olsrd_coverage", "7");
  sb.set("olsrd_smartgw", "0");
  sb.set("olsrd_lqfisheye", "1");
  sb.set("olsrd_lqaging", "0.1");
  sb.set("olsrd_lqlevel", "2");
  sb.set("olsrd_hysteresis", "0");
  // Entries are separated by blanks, and each is a name and nine values separated by '>', in the
  // order of the Interface block below, from HelloInterval 2.0 to LinkQualityMult 1.0. The second
  // entry has a bad name and the third a bad eighth value; both are left out whole.
  sb.set("olsrd_interfaces",
         "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 "
         "bad\";if>1>1>1>1>1>1>1>1>1 eth2>1>1>1>1>1>1>1>x;y>1");
  // Only the first line is an address and mask pair. The brace that would close the Hna4 block
  // early and the directive after it must not get through.
  sb.set("olsrd_hna", "10.0.0.0 255.255.0.0\n}\nDebugLevel 9");
  sb.clear_trace();
  sb.service({"olsrd", "start"});
  EXPECT_EQ(sb.read("/tmp/olsrd.conf"),
            "DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n"
            "Pollrate\t0.1\nTcRedundancy\t2\nMprCoverage\t7\nMainIp 192.168.7.1\n"
            "SmartGateway no\n"
            "LinkQualityFishEye\t1\nLinkQualityAging\t0.1\n"
            "LinkQualityAlgorithm    \"etx_ff\"\n"
            "UseHysteresis\tno\nLinkQualityLevel\t2\n"
            "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n"
            "\tPlParam \"ping\"\t\"8.8.8.8\"\n\tPlParam \"ping\"\t\"9.9.9.9\"\n"
            "\tPlParam \"ping\"\t\"1.1.1.1\"\n}\n"
            "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n"
            "\tPlParam \"Host\"\t\"127.0.0.1\"\n\tPlParam \"Net\"\t\"192.168.7.0 255.255.255.0\"\n}\n"
            "IpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n"
            "\tNet\t192.168.7.0 255.255.255.0\n}\n"
            "Interface \"wlan0\"\n{\n\tHelloInterval\t2.0\n\tHelloValidityTime\t20.0\n"
            "\tTcInterval\t5.0\n\tTcValidityTime\t300.0\n\tMidInterval\t5.0\n"
            "\tMidValidityTime\t300.0\n\tHnaInterval\t5.0\n\tHnaValidityTime\t300.0\n"
            "\tLinkQualityMult\tdefault\t1.0\n}\n"
            "Hna4{\n10.0.0.0 255.255.0.0\n}\n");
  // The ipip module is loaded ahead of the daemon, here even with the smart gateway off.
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec insmod ipip", "exec olsrd"}));

  // A text in olsrd_conf replaces the generated file entirely; the settings above are still in
  // place but no longer show.
  sb.set("olsrd_conf", "DebugLevel 1\nInterface \"wlan0\" {}\n");
  sb.service({"olsrd", "start"});
  EXPECT_EQ(sb.read("/tmp/olsrd.conf"), "DebugLevel 1\nInterface \"wlan0\" {}\n");

  // Another working mode: nothing at all.
  sb.set("wk_mode", "router");
  sb.write("/tmp/olsrd.conf", "old\n");
  sb.clear_trace();
  sb.service({"olsrd", "start"});
  EXPECT_EQ(sb.read("/tmp/olsrd.conf"), "old\n");
  // The whole trace is compared, not just the exec lines, so a log line or a kill would fail the
  // test too.
  EXPECT_EQ(sb.trace(), "");
}

}  // namespace
