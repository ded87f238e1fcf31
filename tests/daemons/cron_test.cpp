// The scheduler: the job files it writes and the daemon start.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// The shell step a cron start is expected to trace ahead of the daemon: it appends the crontabs
// account to /etc/passwd only when grep does not find one. The text is compared literally, so each
// quote and space counts.
const char* const kPasswdLine =
    "shell grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" "
    ">> /etc/passwd";

// 2026-01-01 10:58:00 UTC, a Thursday.
constexpr long long kAt1058 = 1767225600LL + 10LL * 3600 + 58LL * 60;

// Common ground for the tests below. The factory reset comes first and the tests set their own
// values after it. UTC and the fixed clock make the expected job lines independent of the host's
// time.
void prepare(const qntest::Sandbox& sb) {
  sb.load_defaults(qntest::Factory::reset);
  sb.write("/fixture/tz", "UTC0\n");
  sb.set_clock(kAt1058);
}

TEST(Cron, JobFilesFromSettings) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("reconnect_enable", "1");
  sb.set("reconnect_minutes", "30");
  sb.set("reconnect_hours", "4");
  sb.set("schedule_enable", "1");
  sb.set("schedule_minutes", "15");
  sb.set("schedule_hours", "2");
  sb.set("schedule_weekdays", "1-5");
  // With enable_jffs2 on, each of the two PPP servers contributes its own copy line to the one
  // file ppp_peer_backup.
  sb.set("enable_jffs2", "1");
  sb.set("pppoeserver_enabled", "1");
  sb.set("pptpd_enable", "1");
  // Two jobs in one setting, without a newline at the end; the file is expected to end in one.
  sb.set("cron_jobs", "0 1 * * * root /usr/bin/backup\n5 1 * * * root /bin/true");
  // The reset and the set calls run programs too, so the trace is emptied to leave just what the
  // cron start does.
  sb.clear_trace();
  sb.service({"cron", "start"});
  EXPECT_EQ(sb.read("/tmp/cron.d/check_ps"), "*/2 * * * * root /sbin/check_ps\n");
  EXPECT_EQ(sb.read("/tmp/cron.d/pppoe_reconnect"),
            "30 4 * * * root /sbin/service wan_redial start\n");
  EXPECT_EQ(sb.read("/tmp/cron.d/check_schedules"),
            "15 2 * * 1-5 root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
  EXPECT_EQ(sb.read("/tmp/cron.d/ppp_peer_backup"),
            "1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/\n"
            "1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/\n");
  EXPECT_EQ(sb.read("/tmp/cron.d/cron_jobs"),
            "0 1 * * * root /usr/bin/backup\n5 1 * * * root /bin/true\n");
  EXPECT_FALSE(sb.exists("/tmp/cron.d/hotss_checkalive"));
  EXPECT_EQ(sb.mode("/tmp/cron.d"), 0700u);
  EXPECT_EQ(sb.mode("/var/spool/cron"), 0700u);
  // No kill line is expected here, because the process table holds no cron yet.
  EXPECT_EQ(sb.trace_lines({"exec", "shell", "kill"}), (Lines{kPasswdLine, "exec cron"}));

  // Switched off, the features leave no files behind; a running daemon is
  // replaced.
  sb.set("reconnect_enable", "0");
  // schedule_enable is still 1, so this value alone has to make check_schedules disappear.
  sb.set("schedule_hour_time", "1");
  sb.set("pppoeserver_enabled", "0");
  sb.set("pptpd_enable", "0");
  sb.set("cron_jobs", "");
  sb.add_process("cron");
  sb.clear_trace();
  sb.service({"cron", "start"});
  for (const char* gone : {"pppoe_reconnect", "check_schedules", "cron_jobs"})
    EXPECT_FALSE(sb.exists(std::string("/tmp/cron.d/") + gone)) << gone;
  // Both servers are off but enable_jffs2 is still 1: only the lack of copy lines is checked here.
  // The file itself has to be gone once enable_jffs2 is 0, below.
  EXPECT_EQ(sb.read("/tmp/cron.d/ppp_peer_backup"), "");
  sb.set("enable_jffs2", "0");
  sb.service({"cron", "start"});
  EXPECT_FALSE(sb.exists("/tmp/cron.d/ppp_peer_backup"));
  EXPECT_TRUE(sb.exists("/tmp/cron.d/check_ps"));
}

// A start with cron_enable at 0 is no cleanup: an existing job file keeps its content and a
// running cron stays alive. The "old" text would reveal a rewrite as well as a removal, and
// reconnect_enable is on so that there would be a job to write.
TEST(Cron, DisabledTouchesNothing) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("cron_enable", "0");
  sb.set("reconnect_enable", "1");
  sb.write("/tmp/cron.d/pppoe_reconnect", "old\n");
  sb.add_process("cron");
  sb.clear_trace();
  sb.service({"cron", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "shell", "kill"}), Lines{});
  EXPECT_EQ(sb.read("/tmp/cron.d/pppoe_reconnect"), "old\n");
  EXPECT_FALSE(sb.exists("/tmp/cron.d/check_ps"));
  EXPECT_TRUE(sb.process_running("cron"));
}

TEST(Cron, UserJobFilesAreCopied) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.write("/jffs/mycron.d/b", "x\n");
  sb.write("/jffs/mycron.d/a", "x\n");
  sb.write("/mmc/mycron.d/c", "x\n");
  ::mkdir(sb.path("/tmp/mycron.d").c_str(), 0755);  // empty: nothing to copy
  sb.clear_trace();
  sb.service({"cron", "start"});
  // One cp per directory that has files, with the names sorted (b was written before a), and all
  // copies ahead of the daemon. The empty /tmp/mycron.d yields no command.
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{"exec cp -af /jffs/mycron.d/a /jffs/mycron.d/b /tmp/cron.d/",
                   "exec cp -af /mmc/mycron.d/c /tmp/cron.d/", "exec cron"}));
}

// A schedule field is one word of the job line: a value that would add a
// job or shift the command is refused, the job left out, the rest written.
TEST(Cron, HostileScheduleFieldsAreRefused) {
  // A newline would start a second job; spaces would push other words into the user and command
  // columns; an empty value would leave the line one field short, so that "root" is read as the
  // weekday; a trailing carriage return is not part of a field.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reconnect_minutes", "30\n* * * * * root /sbin/reboot"},
      {"reconnect_hours", "0 0 * * * root /sbin/reboot #"},
      {"reconnect_minutes", ""},
      {"reconnect_hours", "4\r"},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(std::string(key).append("=").append(value));
    qntest::Sandbox sb;
    prepare(sb);
    sb.set("reconnect_enable", "1");
    // Good values go in first and the case then overwrites one of them, so the refusal can only
    // come from the key under test.
    sb.set("reconnect_minutes", "30");
    sb.set("reconnect_hours", "4");
    sb.set("schedule_enable", "1");
    sb.set(key, value);
    sb.clear_trace();
    sb.service({"cron", "start"});
    EXPECT_FALSE(sb.exists("/tmp/cron.d/pppoe_reconnect"));
    EXPECT_EQ(sb.trace_lines({"log"}).front(),
              "log cron: " + key + " is not a single schedule field, job left out");
    // Only schedule_enable was set, so 0 3 * * * comes from the factory settings. It shows that
    // one refused job does not stop the next.
    EXPECT_EQ(sb.read("/tmp/cron.d/check_schedules"),
              "0 3 * * * root /sbin/service run_rc_shutdown start; /sbin/reboot\n");
  }
}

// What the check-in job's command does when cron runs it: cron's own
// handling of '%' first, then the shell, with the programs it calls
// replaced by stand-ins that print what they get.
std::string run_job(const qntest::Sandbox& sb, const std::string& job_line) {
  // Cron lines: five time fields, the user, then the command.
  size_t pos = 0;
  // Each round moves past one space, so fields must be separated by single spaces. For "1 * * * *
  // root /usr/bin/wget" pos ends at 15, the slash of the command.
  for (int field = 0; field < 6; ++field) pos = job_line.find(' ', pos) + 1;
  std::string command;
  for (size_t i = pos; i < job_line.size() && job_line[i] != '\n'; ++i) {
    // An escaped percent sign loses its backslash, as in cron: s/ /\%20/g reaches the shell as s/
    // /%20/g.
    if (job_line[i] == '\\' && i + 1 < job_line.size() && job_line[i + 1] == '%') {
      command += '%';
      ++i;
      continue;
    }
    if (job_line[i] == '%') break;  // the rest would be the command's input
    command += job_line[i];
  }
  std::string bin = sb.path("/jobbin");
  // Each argument is printed in brackets on a line of its own, so a value that split into two
  // words would show as an extra line.
  sb.write("/jobbin/wget", "#!/bin/sh\nfor a; do printf '[%s]\\n' \"$a\"; done\n", 0755);
  sb.write("/jobbin/nvram",
           "#!/bin/sh\ncase $2 in wl0_hwaddr) echo 00:11:22:AA:BB:CC;; "
           "os_date) echo 'Jan 1 2026';; esac\n",
           0755);
  sb.write("/jobbin/uptime", "#!/bin/sh\necho ' 10:58:01 up 3 days, 1:02'\n", 0755);
  const std::string wget = "/usr/bin/wget";
  // The job names wget by its full path, which PATH cannot redirect, so the text is replaced.
  // nvram and uptime are called by bare name and are found in jobbin first.
  if (auto at = command.find(wget); at != std::string::npos) command.replace(at, wget.size(), bin + "/wget");
  sb.write("/job.sh", "PATH='" + bin + "':/usr/bin:/bin\n" + command + "\n", 0644);
  // Error output goes into the same file, so a complaint of the shell also changes what the tests
  // compare.
  std::string cmd = "/bin/sh '" + sb.path("/job.sh") + "' >'" + sb.path("/job.out") + "' 2>&1";
  int rc = std::system(cmd.c_str());
  (void)rc;
  return sb.read("/job.out");
}

TEST(Cron, HotspotCheckInRunsAtTheNextFullHourPlusOne) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("hotss_enable", "1");
  sb.set("hotss_operatorid", "op7");
  sb.set("hotss_locationid", "12");
  sb.service({"cron", "start"});
  std::string line = sb.read("/tmp/cron.d/hotss_checkalive");
  // At 10:58 the next full hour is 11:00, so minute 1 means a first run at 11:01 and then one each
  // hour. The host and the identifiers stand between quoted pieces, which the shell joins into a
  // single URL word.
  EXPECT_EQ(line,
            "1 * * * * root /usr/bin/wget -q -O - "
            "\"http://\"checkin.hotspot.example.net\"/up.php?mac=`nvram get wl0_hwaddr | tr : -`"
            "&nasid=\"op7\"_\"12\"&os_date=`nvram get os_date | tr ' ' -`&install=2"
            "&uptime=`uptime | sed 's/ /\\%20/g;s/:/\\%3A/g;s/,/\\%2C/g'`\"\n");
  EXPECT_EQ(run_job(sb, line),
            "[-q]\n[-O]\n[-]\n"
            "[http://checkin.hotspot.example.net/up.php?mac=00-11-22-AA-BB-CC&nasid=op7_12"
            "&os_date=Jan-1-2026&install=2&uptime=%2010%3A58%3A01%20up%203%20days%2C%201%3A02]\n");
}

// Identifiers are data of the URL, whatever they hold; what a job line
// cannot carry is refused.
TEST(Cron, HotspotIdentifiersStayInsideTheUrl) {
  // Each value holds a character that the shell or cron treats specially: a blank, a separator, a
  // substitution, a quote or a percent sign.
  for (const std::string id : {"a b", "x;reboot", "$(reboot)", "`reboot`", "it's", "\"q\"", "50%"}) {
    SCOPED_TRACE(id);
    qntest::Sandbox sb;
    prepare(sb);
    sb.set("hotss_enable", "1");
    sb.set("hotss_operatorid", id);
    sb.set("hotss_locationid", "L");
    sb.service({"cron", "start"});
    std::string line = sb.read("/tmp/cron.d/hotss_checkalive");
    EXPECT_EQ(qntest::lines(line).size(), 1u);
    std::string out = run_job(sb, line);
    // The identifier must arrive unchanged: a substitution that ran would have replaced its own
    // text.
    EXPECT_NE(out.find("&nasid=" + id + "_L&os_date="), std::string::npos) << out;
    // Four lines are the four arguments -q, -O, - and the URL; "a b" splitting the URL would make
    // five.
    EXPECT_EQ(qntest::lines(out).size(), 4u) << out;
  }
  // The second value is a backslash directly followed by a percent sign. Both are refused whole,
  // not trimmed, and the other jobs are still written.
  for (const std::string id : {"a\nb", "a\\%b"}) {
    qntest::Sandbox sb;
    prepare(sb);
    sb.set("hotss_enable", "1");
    sb.set("hotss_locationid", id);
    sb.clear_trace();
    sb.service({"cron", "start"});
    EXPECT_FALSE(sb.exists("/tmp/cron.d/hotss_checkalive"));
    EXPECT_EQ(sb.trace_lines({"log"}).front(),
              "log cron: hotss_locationid cannot be placed into a job, job left out");
    EXPECT_TRUE(sb.exists("/tmp/cron.d/check_ps"));
  }
}

}  // namespace
