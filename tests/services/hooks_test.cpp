// The daemon stop protocol, the reload request and the user script hooks.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "platform/system.h"
#include "services/hooks.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

using qntest::concat;
using qntest::repeat;

// A result of 0 means there was no process to stop, and 1 follows a stop that left none running.
// The second argument is the word that the log lines put after the process name.
TEST(StopProcess, TraceFollowsTheDaemonsBehaviour) {
  struct Case {
    const char* what;
    bool running;
    bool ignore_term;
    bool kill_now;
    bool debug;
    int result;
    Lines trace;
  };
  const Lines stopped = {"log telnetd: daemon successfully stopped"};
  // Rows fill Case by position, so the four flags must stay in the order running, ignore_term,
  // kill_now, debug. Twenty pauses of 100 stand between TERM and KILL, while a daemon that ends on
  // TERM gets no pause at all.
  const std::vector<Case> cases = {
      {"not running", false, false, false, false, 0, {}},
      {"not running, debug", false, false, false, true, 0, {"log telnetd: daemon trying to stop"}},
      {"ends on TERM", true, false, false, false, 1, concat({{"kill TERM telnetd"}, stopped})},
      {"ignores TERM", true, true, false, false, 1,
       concat({{"kill TERM telnetd"}, repeat("sleep 100", 20),
               {"log telnetd: daemon hanging, send SIGKILL", "kill KILL telnetd"}, stopped})},
      {"kill at once", true, true, true, true, 1,
       concat({{"log telnetd: daemon trying to stop", "kill KILL telnetd"}, stopped})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qntest::Sandbox sb;
    qntest::InProcess in{sb};
    // The flag adds just the "trying to stop" line; the lines about hanging and stopping are
    // logged with it off as well.
    nvram_set("console_debug", c.debug ? "1" : "0");
    if (c.running) sb.add_process("telnetd", 321, c.ignore_term);
    EXPECT_EQ(stop_process("telnetd", "daemon", c.kill_now), c.result);
    // The comparison covers order and number, so one pause too many or a KILL before the last
    // pause fails.
    EXPECT_EQ(sb.trace_lines({"kill", "sleep", "log"}), c.trace);
    EXPECT_FALSE(sb.process_running("telnetd"));
  }
}

TEST(ReloadProcess, HangsUpARunningDaemonOnly) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  // With no process the call answers -1 and leaves no signal and no log line, so a reload cannot
  // pass for done.
  EXPECT_EQ(reload_process("snmpd"), -1);
  EXPECT_TRUE(sb.trace_lines({"kill", "log"}).empty());
  sb.add_process("snmpd", 4242);
  EXPECT_EQ(reload_process("snmpd"), 0);
  // HUP is traced with the process id, where stop_process is traced with the name.
  EXPECT_EQ(sb.trace_lines({"kill", "log"}), (Lines{"kill HUP 4242", "log snmpd: config reloaded"}));
  EXPECT_TRUE(sb.process_running("snmpd"));
}

TEST(WriteNvramScript, InterpreterLineAndLineEnds) {
  struct Case {
    std::string value;
    std::string file;
  };
  // An interpreter line of the owner's counts only with a character after "#!": the bare two
  // characters get "#!/bin/sh" put before them, "#!x" does not. Carriage returns go, even a last
  // one without a line feed, and no final newline is added.
  const std::vector<Case> cases = {
      {"echo hi", "#!/bin/sh\necho hi"},
      {"#!/bin/ash\necho hi\n", "#!/bin/ash\necho hi\n"},
      {"#!", "#!/bin/sh\n#!"},
      {"#!x", "#!x"},
      {"echo a\r\necho b\r\n", "#!/bin/sh\necho a\necho b\n"},
      {"#!/bin/sh\r\nx=1\r", "#!/bin/sh\nx=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    qntest::Sandbox sb;
    qntest::InProcess in{sb};
    nvram_set("rc_test", c.value);
    write_nvram_script("rc_test");
    EXPECT_EQ(sb.read("/tmp/.rc_test"), c.file);
    EXPECT_EQ(sb.mode("/tmp/.rc_test"), 0700u);
  }
}

TEST(WriteNvramScript, EmptySettingLeavesAnOldFile) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  sb.write("/tmp/.rc_test", "old", 0700);
  // An empty setting and an unset one are different states, but both make the writer return with
  // the file untouched. A caller that runs the file afterwards can therefore run older text.
  nvram_set("rc_test", "");
  write_nvram_script("rc_test");
  EXPECT_EQ(sb.read("/tmp/.rc_test"), "old");
  nvram_unset("rc_test");
  write_nvram_script("rc_test");
  EXPECT_EQ(sb.read("/tmp/.rc_test"), "old");
}

// A script that cannot be written leaves no stale copy behind to be run
// in its place. (Its temporary file is blocked by a directory of the same
// name.)
TEST(WriteNvramScript, UnwritableScriptRemovesTheOldOne) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  sb.write("/tmp/.rc_test", "#!/bin/sh\nold", 0700);
  // The child x keeps the directory from being empty, so a plain unlink or rmdir cannot clear the
  // name. The process id matches because the writer runs inside this process.
  ASSERT_TRUE(sys::mkdir_p("/tmp/.rc_test.tmp." + std::to_string(::getpid()) + "/x"));
  nvram_set("rc_test", "new");
  write_nvram_script("rc_test");
  EXPECT_FALSE(sb.exists("/tmp/.rc_test"));
}

// The firewall and the traffic shaper both rewrite and run the
// rc_firewall script, from separate processes: whoever reads or runs the
// file meanwhile must find the whole script, never a part of it.
TEST(WriteNvramScript, ConcurrentRewritesNeverShowAPart) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  std::string value = "#!/bin/sh\n";
  while (value.size() < 256 * 1024UL) value += "echo line " + std::to_string(value.size()) + "\n";
  nvram_set("rc_test", value);
  std::vector<pid_t> writers;
  for (int w = 0; w < 4; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit so that it neither goes on with the test nor tears down the
    // sandbox its parent still uses.
    if (pid == 0) {
      for (int i = 0; i < 40; ++i) write_nvram_script("rc_test");
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  int partial = 0;
  size_t running = writers.size();
  while (running > 0) {
    // A read that finds no file is not counted, since none exists until the first writer has
    // finished one.
    if (auto f = sys::read_file("/tmp/.rc_test"); f && *f != value) ++partial;
    // A collected writer is marked 0 through the reference. Marked entries must be skipped:
    // waitpid on 0 with WNOHANG can answer 0, which would equal the mark and lower the count
    // again.
    for (auto& pid : writers)
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        --running;
      }
  }
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(sb.read("/tmp/.rc_test"), value);
  EXPECT_EQ(sb.mode("/tmp/.rc_test"), 0700u);
}

// Start-up runs the owner's script, then the S-scripts of the Optware
// directory whose names have a three-character run and are executable.
TEST(UserScripts, StartupScriptThenInitScriptsInOrder) {
  qntest::Sandbox sb;
  // S99b is created first, so running in creation order would fail. The names that run have S, two
  // digits and a letter, with anything after: S10a.txt runs, S100a has a digit in the letter's
  // place and S10 ends too early.
  for (const char* n : {"S99b", "S10a", "S1a", "S100a", "SXXa", "S10", "K10a", "s10a", "S10a.txt"})
    sb.write(std::string("/opt/etc/init.d/") + n, "", 0755);
  sb.write("/opt/etc/init.d/S20c", "", 0644);
  sb.write("/opt/etc/init.d/S30d", "", 0100);  // owner-execute alone is enough
  sb.set("rc_startup", "echo up");
  EXPECT_EQ(sb.service({"run_rc_startup", "start"}).status, 0);
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (Lines{"exec /tmp/.rc_startup", "exec /opt/etc/init.d/S10a",
                   "exec /opt/etc/init.d/S10a.txt", "exec /opt/etc/init.d/S30d",
                   "exec /opt/etc/init.d/S99b"}));
  EXPECT_EQ(sb.read("/tmp/.rc_startup"), "#!/bin/sh\necho up");
}

TEST(UserScripts, ShutdownRunsKScriptsOfEveryDirectoryThenTheOwnersScript) {
  qntest::Sandbox sb;
  // Names are sorted within a directory and not across them, so K10opt runs after K99tmp. K06off
  // lacks the execute bit and K1x has one digit too few.
  sb.write("/opt/etc/init.d/K10opt", "", 0755);
  sb.write("/jffs/etc/config/K20jffs", "", 0755);
  sb.write("/jffs/etc/config/K05jffs", "", 0755);
  sb.write("/jffs/etc/config/K06off", "", 0644);
  sb.write("/tmp/etc/config/K99tmp", "", 0755);
  sb.write("/tmp/etc/config/S99tmp", "", 0755);
  sb.write("/etc/config/K1x", "", 0755);
  sb.set("rc_shutdown", "#!/bin/ash\r\nsync\r\n");
  EXPECT_EQ(sb.service({"run_rc_shutdown", "start"}).status, 0);
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (Lines{"exec /jffs/etc/config/K05jffs", "exec /jffs/etc/config/K20jffs",
                   "exec /tmp/etc/config/K99tmp", "exec /opt/etc/init.d/K10opt",
                   "exec /tmp/.rc_shutdown"}));
  EXPECT_EQ(sb.read("/tmp/.rc_shutdown"), "#!/bin/ash\nsync\n");
  // Without a settings script only the init scripts run.
  sb.clear_trace();
  sb.nvram({"unset", "rc_shutdown"});
  sb.service({"run_rc_shutdown", "restart"});
  // Four init scripts and the owner's script from the first call make five.
  EXPECT_EQ(sb.trace_lines({"exec"}).size(), 5u);  // the old file is still there
}

TEST(UserScripts, SuffixHooksRunWithoutAPermissionCheck) {
  qntest::Sandbox sb;
  // The suffix must end the name, which rules out a.wanup.bak, while a bare .wanup counts.
  sb.write("/jffs/etc/config/a.wanup", "", 0644);
  sb.write("/etc/config/z.wanup", "", 0755);
  sb.write("/jffs/etc/config/a.wanup.bak", "", 0755);
  sb.write("/jffs/etc/config/b.startup", "", 0755);
  sb.write("/usr/local/etc/config/.wanup", "", 0644);
  EXPECT_EQ(sb.service({"wanup", "start"}).status, 0);
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{"exec /etc/config/z.wanup", "exec /jffs/etc/config/a.wanup",
                   "exec /usr/local/etc/config/.wanup"}));
  sb.clear_trace();
  sb.service({"modules", "start"});
  EXPECT_EQ(sb.trace_lines({"exec"}), (Lines{"exec /jffs/etc/config/b.startup"}));
}

bool has_key(const qntest::Sandbox& sb, const std::string& key) {
  // The dump is searched because an empty setting must still count as present. The newline put in
  // front lets the first line match, and the one in the pattern demands the whole name.
  return ("\n" + sb.nvram({"show"}).out).find("\n" + key + "=") != std::string::npos;
}

TEST(UserScripts, UsbScriptGetsReasonAndDeviceWhichAreThenForgotten) {
  qntest::Sandbox sb;
  // Without rc_usb nothing runs, yet both values are removed, so the next event cannot pick them
  // up.
  sb.set("usb_reason", "add");
  sb.set("usb_dev", "sda1; reboot");
  sb.service({"run_rc_usb", "start"});
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());
  EXPECT_FALSE(has_key(sb, "usb_reason"));
  EXPECT_FALSE(has_key(sb, "usb_dev"));

  sb.set("rc_usb", "logger \"$1 $2\"");
  sb.set("usb_reason", "add");
  sb.set("usb_dev", "sda1; reboot");
  sb.service({"run_rc_usb", "start"});
  // The quotes make the device a single $2, semicolon and space included; "add" needs none.
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}), (Lines{"exec /tmp/.rc_usb add 'sda1; reboot'"}));
  EXPECT_FALSE(has_key(sb, "usb_dev"));
}

TEST(UserScripts, ModulesWaitSequence) {
  qntest::Sandbox sb;
  sb.write("/mmc/etc/config/x.startup", "", 0644);
  sb.write("/opt/etc/init.d/S50y", "", 0755);
  sb.set("rc_custom", "alias ll='ls -l'\r\n");
  sb.set("rc_startup", "true");
  sb.service({"modules_wait", "start"});
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (Lines{"exec /etc/init.d/rcS", "exec /opt/etc/init.d/rcS", "exec /jffs/etc/init.d/rcS",
                   "exec /mmc/etc/init.d/rcS", "exec /mmc/etc/config/x.startup",
                   "exec /tmp/.rc_startup", "exec /opt/etc/init.d/S50y"}));
  // Unlike the scripts that are run, rc_custom is stored as it stands, with its carriage return
  // and no interpreter line, and it is absent from the trace above.
  EXPECT_EQ(sb.read("/tmp/.rc_custom"), "alias ll='ls -l'\r\n");
  EXPECT_EQ(sb.mode("/tmp/.rc_custom"), 0700u);
}

TEST(UserScripts, FirewallHooks) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  sb.write("/jffs/etc/config/fw.firewall", "", 0644);
  run_firewall_hooks();
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}), (Lines{"exec /jffs/etc/config/fw.firewall"}));
  EXPECT_FALSE(sb.exists("/tmp/.rc_firewall"));
  sb.clear_trace();
  // The owner's script comes after the hook files and is traced as a shell run, not as an exec.
  nvram_set("rc_firewall", "iptables -I INPUT -j ACCEPT");
  run_firewall_hooks();
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (Lines{"exec /jffs/etc/config/fw.firewall", "shell /tmp/.rc_firewall"}));
  EXPECT_EQ(sb.read("/tmp/.rc_firewall"), "#!/bin/sh\niptables -I INPUT -j ACCEPT");
}

}  // namespace
