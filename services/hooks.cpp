#include "services/hooks.h"

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/conffile.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

namespace {

// Where the owner may keep hook scripts, searched in this order.
constexpr std::array<std::string_view, 7> kScriptDirs = {
    "/etc/config",         "/jffs/etc/config",       "/mmc/etc/config", "/tmp/etc/config",
    "/usr/local/etc/config", "/sd/etc/config", "/opt/etc/init.d",
};

// The longest settings-script path; a longer one is not written rather than
// written under a cut-off name.
constexpr size_t kMaxScriptPath = 99;

// Init-style names: the letter, then digits, three characters in all, then a
// name ("S50dnsmasq", "K10name").
bool matches_init_style(std::string_view name, char letter) {
  if (name.size() <= 3 || name.front() != letter) return false;
  std::string set = std::string(1, letter) + "1234567890";
  size_t run = name.find_first_not_of(set);
  return run == 3;
}

bool owner_executable(const std::string& path) {
  auto mode = sys::file_mode(path);
  return mode && (*mode & S_IXUSR) != 0;
}

// Runs a settings script that was materialised under /tmp, if there is one
// and it is the program's own: anyone may have put a file at that name
// first.
void run_materialised(const std::string& path) {
  if (sys::trusted_file(path)) eval_va(path);
}

// In a hook directory under /tmp only the program's own scripts run.
bool may_run(std::string_view dir, const std::string& path) {
  if (!dir.starts_with("/tmp/") && !dir.starts_with("/var/")) return true;
  return sys::trusted_file(path);
}

}  // namespace

int stop_process(std::string_view name, std::string_view label, bool kill_now) {
  std::string tag(name);
  std::string what(label);
  if (nvram_matchi("console_debug", 1)) qn_loginfo(tag, "%s trying to stop\n", what);
  if (pidof(name) < 1) return 0;
  killall(name, kill_now ? SIGKILL : SIGTERM);
  // 21 checks with 100 ms between them: a daemon gets 2 s to finish.
  constexpr int kChecks = 21;
  bool gone = false;
  for (int i = 0; i < kChecks; ++i) {
    pid_t pid = pidof(name);
    if (pid < 1) {
      gone = true;
      break;
    }
    // The next check as soon as this process has ended, at the latest
    // after 100 ms.
    if (i + 1 < kChecks) sys::wait_exit(pid, 100);
  }
  if (!gone) {
    qn_loginfo(tag, "%s hanging, send SIGKILL\n", what);
    killall(name, SIGKILL);
    // The kernel ends a killed process a moment later; a caller that starts
    // the daemon again right away must not meet the old one still holding
    // its port or its pid file.
    if (pid_t pid = pidof(name); pid > 0) sys::wait_exit(pid, 500);
  }
  qn_loginfo(tag, "%s successfully stopped\n", what);
  return 1;
}

int reload_process(std::string_view name) {
  pid_t pid = pidof(name);
  if (pid < 1) return -1;
  sys::kill(pid, SIGHUP);
  qn_loginfo(name, "config reloaded\n");
  return 0;
}

void write_nvram_script(std::string_view key) {
  std::string value = nvram_safe_get(key);
  if (value.empty()) return;
  std::string path = "/tmp/." + std::string(key);
  if (path.size() > kMaxScriptPath || key.find('/') != std::string_view::npos) return;
  std::string body;
  body.reserve(value.size() + 10);
  if (!(value.size() > 2 && value.starts_with("#!"))) body = "#!/bin/sh\n";
  // Scripts typed in a browser on some systems arrive with CR-LF line ends,
  // which the shell would take as part of each command.
  for (char c : value)
    if (c != '\r') body += c;
  // The old file is replaced in one step: the firewall and the traffic
  // shaper rewrite and run rc_firewall from separate processes, and one
  // must never run the other's half-written copy. When the new one cannot
  // be written the old one goes all the same, so a stale script never runs.
  ConfFile f(path, 0700, "service");
  f.verbatim(body);  // the owner's script, several lines by design
  if (!f.write()) sys::remove(path);
  sys::chmod(path, 0700);
}

int run_scripts_in_dir(std::string_view dir, std::string_view pattern) {
  auto names = sys::list_dir(dir);
  if (!names) return 0;
  bool kill_style = pattern == "K**";
  bool start_style = pattern == "S**";
  for (const auto& name : *names) {
    std::string path = qn_sprintf("%s/%s", std::string(dir), name);
    if (kill_style || start_style) {
      if (!matches_init_style(name, kill_style ? 'K' : 'S')) continue;
      if (!owner_executable(path)) continue;
    } else if (pattern.empty() || !std::string_view(name).ends_with(pattern)) {
      continue;
    }
    if (may_run(dir, path)) eval_va_silence(path);
  }
  return 0;
}

int run_user_scripts(std::string_view pattern) {
  for (auto dir : kScriptDirs) run_scripts_in_dir(dir, pattern);
  return 0;
}

void run_firewall_hooks() {
  run_user_scripts(".firewall");
  write_nvram_script("rc_firewall");
  if (sys::trusted_file("/tmp/.rc_firewall")) {
    // The owner's script must find the system's tools whatever PATH the
    // caller had.
    sys::set_env("PATH", "/sbin:/bin:/usr/sbin:/usr/bin");
    qn_system("/tmp/.rc_firewall");
  }
}

int start_modules() { return run_user_scripts(".startup"); }
int stop_modules() { return 0; }

int start_wanup() { return run_user_scripts(".wanup"); }

int start_run_rc_startup() {
  write_nvram_script("rc_startup");
  run_materialised("/tmp/.rc_startup");
  run_scripts_in_dir("/opt/etc/init.d", "S**");
  return 0;
}
int stop_run_rc_startup() { return 0; }

int start_run_rc_shutdown() {
  led_control(LED_DIAG, LED_ON);
  run_user_scripts("K**");
  write_nvram_script("rc_shutdown");
  run_materialised("/tmp/.rc_shutdown");
  return 0;
}
int stop_run_rc_shutdown() { return 0; }

int start_run_rc_usb() {
  write_nvram_script("rc_usb");
  if (sys::trusted_file("/tmp/.rc_usb"))
    eval_va("/tmp/.rc_usb", nvram_safe_get("usb_reason"), nvram_safe_get("usb_dev"));
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
  return 0;
}
int stop_run_rc_usb() { return 0; }

int start_modules_wait() {
  for (const char* rcs :
       {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS", "/mmc/etc/init.d/rcS"})
    eval_va(rcs);
  start_modules();
  if (!nvram_empty("rc_custom")) {
    // Written as stored (no "#!" line, carriage returns kept): this one is
    // not run here, the owner's own scripts use it.
    nvram2file("rc_custom", "/tmp/.rc_custom", 0700);
    sys::chmod("/tmp/.rc_custom", 0700);
  }
  start_run_rc_startup();
  return 0;
}
