// Hostile values in every setting these services read: no crash, no line
// added to a generated file, and every command keeps its intended words.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace {

// Settings whose values reach a command, a generated file or a test.
const std::vector<std::string> kKeys = {
    "telnetd_enable", "http_username", "http_passwd", "http_factory_username",
    "http_factory_passwd", "syslogd_enable", "klogd_enable", "syslogd_rem_ip", "http_enable",
    "https_enable", "http_lanport", "https_lanport", "snmpd_enable", "snmpd_syslocation",
    "snmpd_syscontact", "snmpd_sysname", "snmpd_rocommunity", "snmpd_rwcommunity", "wol_enable",
    "ttraff_enable", "ttraff_iface", "wan_proto", "nstxd_enable", "warn_enabled",
    "disable_watchdog", "pmonitor_enable", "iptqueue_enable", "time_zone", "wlan0_mode",
    "sshd_enable", "sshd_rsa_host_key", "sshd_authorized_keys", "sshd_port", "sshd_passwd_auth",
    "sshd_forwarding", "sshd_keyready", "cron_enable", "reconnect_enable", "reconnect_minutes",
    "reconnect_hours", "schedule_enable", "schedule_hour_time", "schedule_minutes",
    "schedule_hours", "schedule_weekdays", "enable_jffs2", "pppoeserver_enabled", "pptpd_enable",
    "hotss_enable", "hotss_operatorid", "hotss_locationid", "hotss_checkin_host", "usb_reason",
    "usb_dev", "console_debug"};

// The keys that get the 64 KiB value (the store holds 1 MiB in all).
const std::set<std::string> kBigKeys = {
    "syslogd_rem_ip", "http_lanport", "snmpd_syslocation", "snmpd_rocommunity", "sshd_port",
    "reconnect_minutes", "hotss_operatorid", "time_zone", "ttraff_iface"};

const std::vector<std::string> kServices = {
    "syslog", "telnetd", "httpd", "snmp", "wol", "ttraff", "nstxd", "notifier", "watchdog",
    "process_monitor", "resetbutton", "iptqueue", "sshd", "cron", "wanup", "run_rc_usb"};

using qntest::traced;

size_t line_count(const std::string& text) { return qntest::lines(text).size(); }

TEST(HostileSettings, NoCrashNoAddedLinesCommandsKeepTheirWords) {
  std::string big(65536, 'A');
  big.replace(100, 20, "\n; $(reboot) '\"`x`\n");
  const std::vector<std::string> values = {
      "a\nrwcommunity evil", "1; reboot", "$(reboot)", "`reboot`", "it's \"q\"", "1\r\n0", big};
  const std::string fixed_snmp =
      "sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n";
  for (const auto& hostile : values) {
    SCOPED_TRACE(hostile == big ? "64 KiB value" : hostile);
    // The value of the keys that do not take the 64 KiB one.
    const std::string& small = hostile == big ? values[1] : hostile;
    qntest::Sandbox sb;
    {
      qntest::InProcess in{sb};
      // A secret's value is hidden wherever it shows: the secret settings
      // get a value of their own (the same hostile text and one letter
      // more), so the words of the commands stay to be checked.
      for (const auto& key : kKeys) {
        std::string v = (kBigKeys.count(key) != 0 ? hostile : small) + (nvram_secret(key) ? "s" : "");
        ASSERT_EQ(nvram_set(key, v), 0) << key;
      }
    }
    for (const auto& s : kServices) {
      auto r = sb.service({s, "start", "-f"});
      EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }
    // With the enable settings themselves hostile most services stay off;
    // with them on, every path that places a value runs.
    {
      qntest::InProcess in{sb};
      for (const char* k : {"telnetd_enable", "syslogd_enable", "klogd_enable", "http_enable",
                            "https_enable", "snmpd_enable", "wol_enable", "ttraff_enable",
                            "sshd_enable", "cron_enable", "reconnect_enable", "schedule_enable",
                            "hotss_enable"})
        nvram_set(k, "1");
      nvram_set("schedule_hour_time", "2");
      nvram_set("http_factory_passwd", "not the stored one");
      nvram_set("rc_usb", "logger \"$1\" \"$2\"");
      // The USB event keys are used once: the first pass removed them.
      nvram_set("usb_reason", small);
      nvram_set("usb_dev", small);
    }
    // The first pass's daemons end, so that the second starts each again.
    sb.end_processes();
    sb.clear_trace();
    for (const auto& s : kServices) {
      auto r = sb.service({s, "start", "-f"});
      EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }

    // Generated files: the SNMP file has one line per directive at most.
    std::string snmp = sb.read("/tmp/snmpd.conf");
    bool one_line = hostile.find_first_of("\r\n") == std::string::npos;
    EXPECT_EQ(line_count(snmp), hostile == big ? 5u : one_line ? 7u : 2u);
    EXPECT_EQ(snmp.substr(snmp.size() - fixed_snmp.size()), fixed_snmp);
    for (const char* job :
         {"check_ps", "pppoe_reconnect", "check_schedules", "hotss_checkalive"}) {
      if (sb.exists(std::string("/tmp/cron.d/") + job)) {
        EXPECT_EQ(line_count(sb.read(std::string("/tmp/cron.d/") + job)), 1u) << job;
      }
    }
    if (sb.exists("/etc/TZ")) {
      EXPECT_EQ(line_count(sb.read("/etc/TZ")), 1u);
    }

    // Commands: exactly the intended vectors, values as single words.
    const std::set<std::string> allowed = {
        traced({"syslogd", "-Z", "-L", "-R", hostile}),
        traced({"klogd"}),
        traced({"telnetd"}),
        traced({"httpd", "-n", "-S", "-p", hostile, "-m",
                small}),
        traced({"snmpd", "-c", "/tmp/snmpd.conf"}),
        traced({"wol"}),
        traced({"ttraff"}),
        traced({"dropbearconvert", "openssh", "dropbear", "/tmp/root/.ssh/ssh_host_rsa_key",
                "/tmp/root/.ssh/ssh_host_rsa_key"}),
        traced({"dropbear", "-b", "/tmp/loginprompt", "-r", "/tmp/root/.ssh/ssh_host_rsa_key",
                "-p", hostile, "-s"}),
        traced({"cron"}),
        traced({"watchdog"}),
        traced({"resetbutton"}),
        traced({"iptqueue"}),
        traced({"process_monitor"}),
        traced({"nstxd"}),
        traced({"notifier"}),
        traced({"/tmp/.rc_usb", small,
                small}),
    };
    auto execs = sb.trace_lines({"exec"});
    for (const auto& line : execs) EXPECT_EQ(allowed.count(line), 1u) << line.substr(0, 200);
    EXPECT_GE(execs.size(), 15u);
    for (const auto& line : sb.trace_lines({"shell"}))
      EXPECT_EQ(line.rfind("shell grep -q crontabs /etc/passwd || echo ", 0), 0u)
          << line.substr(0, 200);
  }
}

}  // namespace
