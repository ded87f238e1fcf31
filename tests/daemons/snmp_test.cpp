// The SNMP agent: its configuration file, reload of a running agent, and
// the agent's own parser reading the file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

const char* const kFixed =
    "sysservices 9\n"
    "pass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n";

void enable(const qntest::Sandbox& sb) {
  sb.load_defaults(qntest::Factory::reset);
  sb.set("snmpd_enable", "1");
}

TEST(Snmp, ConfigurationFileAndLaunch) {
  qntest::Sandbox sb;
  enable(sb);
  sb.set("snmpd_syslocation", "Server room");
  sb.set("snmpd_rwcommunity", "");
  sb.clear_trace();
  sb.service({"snmp", "start"});
  EXPECT_EQ(sb.read("/tmp/snmpd.conf"), std::string("syslocation Server room\n"
                                                    "syscontact root\n"
                                                    "sysname quenlit\n"
                                                    "rocommunity public\n") +
                                            kFixed);
  EXPECT_EQ(sb.mode("/tmp/snmpd.conf"), 0600u);  // the communities are passwords
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), (Lines{"exec snmpd -c /tmp/snmpd.conf"}));
}

TEST(Snmp, EmptySettingsLeaveOnlyTheFixedLines) {
  qntest::Sandbox sb;
  sb.set("snmpd_enable", "1");
  sb.service({"snmp", "start"});
  EXPECT_EQ(sb.read("/tmp/snmpd.conf"), kFixed);
}

// A running agent is told to reread its file, also by restart; it is
// neither stopped nor launched again.
TEST(Snmp, RunningAgentIsReloaded) {
  qntest::Sandbox sb;
  enable(sb);
  sb.add_process("snmpd", 812);
  for (const char* method : {"start", "restart"}) {
    SCOPED_TRACE(method);
    sb.clear_trace();
    sb.service({"snmp", method, "-f"});
    EXPECT_EQ(sb.trace_lines({"exec", "kill", "log"}),
              (Lines{"kill HUP 812", "log snmpd: config reloaded"}));
    EXPECT_TRUE(sb.process_running("snmpd"));
  }
}

TEST(Snmp, DisabledStopsTheAgentAndKeepsTheFile) {
  qntest::Sandbox sb;
  enable(sb);
  sb.service({"snmp", "start"});
  std::string before = sb.read("/tmp/snmpd.conf");
  sb.set("snmpd_enable", "0");
  sb.set("snmpd_sysname", "changed");
  sb.add_process("snmpd");
  sb.clear_trace();
  sb.service({"snmp", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), (Lines{"kill TERM snmpd"}));
  EXPECT_EQ(sb.read("/tmp/snmpd.conf"), before);
}

// A value with a line break would add a directive of its own: that field
// is left out, with a log line, and the rest of the file is written.
TEST(Snmp, MultiLineValueIsLeftOut) {
  qntest::Sandbox sb;
  enable(sb);
  sb.set("snmpd_rocommunity", "public\nrwcommunity evil");
  sb.set("snmpd_syscontact", "root\r");
  sb.clear_trace();
  sb.service({"snmp", "start"});
  EXPECT_EQ(sb.read("/tmp/snmpd.conf"),
            std::string("syslocation Unknown\nsysname quenlit\nrwcommunity private\n") + kFixed);
  EXPECT_EQ(sb.trace_lines({"log"}),
            (Lines{"log snmpd: snmpd_syscontact is not a single line, left out of the configuration",
                   "log snmpd: snmpd_rocommunity is not a single line, left out of the configuration",
                   "log service: snmpd -c /tmp/snmpd.conf"}));
}

// The agent itself reads the generated file: run in the foreground with a
// listening address it cannot open (a socket in a missing directory), it
// parses the whole configuration, reports any bad line, and exits.
TEST(Snmp, AgentAcceptsTheGeneratedFile) {
  const char* agent = "/usr/sbin/snmpd";
  if (::access(agent, X_OK) != 0) GTEST_SKIP() << "snmpd is not installed (Debian package snmpd)";
  qntest::Sandbox sb;
  enable(sb);
  sb.set("snmpd_syslocation", "Rack 4, \"north\" # wall");
  sb.service({"snmp", "start"});
  std::string conf = sb.path("/tmp/snmpd.conf");
  std::string out = sb.path("/snmpd.out");
  std::string cmd = "SNMP_PERSISTENT_DIR='" + sb.path("/snmp-state") + "' MIBS= " +
                    (::geteuid() == 0 ? "unshare --net " : "") + agent +
                    " -f -Lo -C -I -smux -c '" + conf + "' 'unix:" + sb.path("/missing/agent") +
                    "' >'" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  (void)rc;
  std::string log = sb.read("/snmpd.out");
  if (log.find("Error opening specified endpoint") == std::string::npos)
    GTEST_SKIP() << "snmpd did not run as expected here: " << log;
  EXPECT_EQ(log.find(": line "), std::string::npos) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

}  // namespace
