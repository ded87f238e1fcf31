// The simple daemon services through the real binary.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;
using Settings = std::map<std::string, std::string>;

// Copies the pairs into the sandbox's own Settings type by iterators, so the two types need not be
// the same container.
void set_all(const qntest::Sandbox& sb, const Settings& s) {
  sb.set_all(qntest::Settings(s.begin(), s.end()));
}

// What a start of each service launches, for the settings given (on top of
// the factory defaults).
TEST(SimpleDaemons, StartLaunchesWhatTheSettingsSay) {
  struct Case {
    const char* service;
    Settings settings;
    Lines exec;
  };
  const std::vector<Case> cases = {
      {"syslog", {}, {"exec syslogd -Z -L", "exec klogd"}},
      {"syslog", {{"syslogd_rem_ip", "10.0.0.9"}, {"klogd_enable", "0"}},
       {"exec syslogd -Z -L -R 10.0.0.9"}},
      {"syslog", {{"syslogd_enable", "0"}}, {}},
      {"httpd", {{"http_lanport", ""}}, {"exec httpd -n"}},
      {"httpd", {{"https_enable", "1"}}, {"exec httpd -n -S -p 80 -m 443"}},
      {"httpd", {{"http_enable", "0"}, {"https_enable", "1"}}, {"exec httpd -S -m 443"}},
      {"httpd", {{"http_enable", "0"}, {"https_enable", "1"}, {"https_lanport", ""}},
       {"exec httpd -S"}},
      {"httpd", {{"http_enable", "0"}}, {}},
      {"wol", {{"wol_enable", "1"}}, {"exec wol"}},
      {"wol", {}, {}},
      {"ttraff", {}, {"exec ttraff"}},
      {"ttraff", {{"wan_proto", "disabled"}}, {}},
      {"ttraff", {{"wan_proto", "disabled"}, {"ttraff_iface", "eth0"}}, {"exec ttraff"}},
      {"ttraff", {{"wlan0_mode", "wet"}}, {}},
      {"ttraff", {{"ttraff_enable", "2"}}, {}},
      {"nstxd", {{"nstxd_enable", "1"}}, {"exec nstxd"}},
      {"nstxd", {}, {}},
      {"notifier", {{"warn_enabled", "1"}}, {"exec notifier"}},
      {"notifier", {}, {}},
      {"watchdog", {}, {"exec watchdog"}},
      {"watchdog", {{"disable_watchdog", "1"}}, {}},
      {"process_monitor", {{"pmonitor_enable", "1"}}, {"exec process_monitor"}},
      {"process_monitor", {}, {}},
      {"resetbutton", {}, {"exec resetbutton"}},
      {"iptqueue", {{"iptqueue_enable", "1"}}, {"exec iptqueue"}},
      {"iptqueue", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + ::testing::PrintToString(c.settings));
    qntest::Sandbox sb;
    sb.load_defaults(qntest::Factory::reset);
    set_all(sb, c.settings);
    sb.clear_trace();
    EXPECT_EQ(sb.service({c.service, "start"}).status, 0);
    EXPECT_EQ(sb.trace_lines({"exec"}), c.exec);
  }
}

// A settings value never reaches a shell: the remote log host and the web
// ports are single words of the command, whatever they hold.
TEST(SimpleDaemons, SettingsAreSingleCommandWords) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("syslogd_rem_ip", "1.2.3.4; reboot");
  sb.set("http_lanport", "$(reboot)");
  sb.service({"syslog", "start"});
  sb.service({"httpd", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (Lines{"exec syslogd -Z -L -R '1.2.3.4; reboot'", "exec klogd",
                   "exec httpd -n -p '$(reboot)'"}));
}

TEST(SimpleDaemons, HttpdRunsInTheWebRootAndNotWhileItsPidFileStays) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.clear_trace();
  sb.service({"httpd", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "chdir"}), (Lines{"chdir /www", "exec httpd -n -p 80", "chdir /"}));

  // The stop removes the pid file of a daemon that is gone.
  sb.write("/var/run/httpd.pid", "77\n");
  sb.add_process("httpd", 77);
  sb.clear_trace();
  sb.service({"httpd", "start"});
  EXPECT_FALSE(sb.exists("/var/run/httpd.pid"));
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), (Lines{"kill TERM httpd", "exec httpd -n -p 80"}));
}

TEST(SimpleDaemons, StopsUseTheStopProtocolWithTheirLabels) {
  struct Case {
    const char* service;
    Lines procs;
    Lines trace;
  };
  // The log label is the process name, which can differ from the service name: ntpc stops
  // ntpclient and snmp stops snmpd. syslog stops klogd first, the reverse of its start order. With
  // no process present, as in the telnetd row, there is neither a kill nor a log entry.
  const std::vector<Case> cases = {
      {"syslog",
       {"syslogd", "klogd"},
       {"kill TERM klogd", "log klogd: kernel log daemon successfully stopped", "kill TERM syslogd",
        "log syslogd: syslog daemon successfully stopped"}},
      {"wol", {"wol"}, {"kill TERM wol", "log wol: Wake On LAN Daemon successfully stopped"}},
      {"ttraff", {"ttraff"},
       {"kill TERM ttraff", "log ttraff: traffic counter daemon successfully stopped"}},
      {"notifier", {"notifier"},
       {"kill TERM notifier", "log notifier: conntrack notifier successfully stopped"}},
      {"watchdog", {"watchdog"},
       {"kill TERM watchdog", "log watchdog: watchdog timer successfully stopped"}},
      {"ntpc", {"ntpclient"},
       {"kill TERM ntpclient",
        "log ntpclient: Network Time Protocol client successfully stopped"}},
      {"nstxd", {"nstxd"}, {"kill TERM nstxd", "log nstxd: daemon successfully stopped"}},
      {"process_monitor", {"process_monitor"},
       {"kill TERM process_monitor", "log process_monitor: daemon successfully stopped"}},
      {"resetbutton", {"resetbutton"},
       {"kill TERM resetbutton", "log resetbutton: daemon successfully stopped"}},
      {"iptqueue", {"iptqueue"}, {"kill TERM iptqueue", "log iptqueue: daemon successfully stopped"}},
      {"snmp", {"snmpd"}, {"kill TERM snmpd", "log snmpd: daemon successfully stopped"}},
      {"telnetd", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    qntest::Sandbox sb;
    // Entered without ignore_term, so these processes end on TERM and the KILL path stays out of
    // the expected traces. No defaults are restored: a stop works without them.
    for (const auto& p : c.procs) sb.add_process(p);
    EXPECT_EQ(sb.service({c.service, "stop"}).status, 0);
    EXPECT_EQ(sb.trace_lines({"kill", "log", "exec"}), c.trace);
  }
}

// A daemon that ignores TERM, stopped through the real binary.
TEST(SimpleDaemons, HangingDaemonIsKilled) {
  qntest::Sandbox sb;
  sb.add_process("telnetd", 55, /*ignore_term=*/true);
  sb.service({"telnetd", "stop"});
  // The order is TERM, twenty waits, the log entry about hanging, KILL, and then the usual success
  // entry. A change to the number or length of the waits has to be repeated here.
  Lines want = {"kill TERM telnetd"};
  want.insert(want.end(), 20, "sleep 100");
  want.insert(want.end(), {"log telnetd: daemon hanging, send SIGKILL", "kill KILL telnetd",
                           "log telnetd: daemon successfully stopped"});
  EXPECT_EQ(sb.trace_lines({"kill", "sleep", "log", "exec"}), want);
  EXPECT_FALSE(sb.process_running("telnetd"));
}

// The telnet server stays off while the web account is the factory one;
// the credentials are watched, so changing one starts it at the next start.
TEST(Telnetd, FactoryCredentialsKeepItOff) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("telnetd_enable", "1");
  sb.clear_trace();
  // Forced or not, nothing starts, and the log says why.
  const Lines kept_off = {
      "log telnetd: not started: the web account still has the factory user name and password"};
  sb.service({"telnetd", "start"});
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());
  EXPECT_EQ(sb.trace_lines({"log"}), kept_off);
  sb.clear_trace();
  sb.service({"telnetd", "start", "-f"});
  EXPECT_EQ(sb.trace_lines({"exec", "log"}), kept_off);

  sb.set("http_passwd", "$1$abcdefgh$changed");
  sb.service({"telnetd", "start"});
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec telnetd"}));

  // The factory account also counts when its settings were cleared: the
  // compiled-in values stand for them.
  sb.clear_trace();
  sb.nvram({"unset", "http_factory_username"});
  sb.nvram({"unset", "http_factory_passwd"});
  sb.set("http_passwd", "$1$Tq7mWx2L$Vd3pLs9QwEa5KtGn2IyBr.");
  sb.service({"telnetd", "start"});
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());

  // Disabled afterwards: the running daemon is stopped, nothing started.
  sb.set("http_passwd", "$1$abcdefgh$changed");
  sb.set("telnetd_enable", "0");
  sb.add_process("telnetd");
  sb.clear_trace();
  sb.service({"telnetd", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill"}), (Lines{"kill TERM telnetd"}));
  EXPECT_FALSE(sb.process_running("telnetd"));
}

// Change detection across separate runs of the binary.
TEST(Telnetd, StartIsSkippedOnlyWhileNothingChangedAndItRuns) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("telnetd_enable", "1");
  sb.set("http_passwd", "$1$abcdefgh$changed");
  auto start = [&](const std::vector<std::string>& args) {
    sb.clear_trace();
    sb.service(args);
    return sb.trace_lines({"exec"});
  };
  const Lines started = {"exec telnetd"};
  EXPECT_EQ(start({"telnetd", "start"}), started);
  sb.add_process("telnetd");  // the daemon runs
  EXPECT_EQ(start({"telnetd", "start"}), Lines{}) << "unchanged and running";
  ::unlink(sb.path("/proc-table/telnetd").c_str());  // the daemon died
  EXPECT_EQ(start({"telnetd", "start"}), started) << "died";
  sb.add_process("telnetd");
  sb.set("http_username", "$1$abcdefgh$other");
  EXPECT_EQ(start({"telnetd", "start"}), started) << "watched key changed";
  sb.add_process("telnetd");
  EXPECT_EQ(start({"telnetd", "start"}), Lines{});
  EXPECT_EQ(start({"telnetd", "start", "-f"}), started) << "forced";
  // A stop forgets the recorded state: the next start is a change.
  sb.add_process("telnetd");
  sb.service({"telnetd", "stop"});
  sb.add_process("telnetd");
  EXPECT_EQ(start({"telnetd", "start"}), started) << "after a stop";
}

}  // namespace
