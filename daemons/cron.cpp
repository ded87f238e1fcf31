// The scheduler: one job file per job group in /tmp/cron.d, regenerated
// from settings at every start, then the daemon (re)started.
#include <ctime>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/launch.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

constexpr const char* kTag = "cron";
constexpr const char* kCronDir = "/tmp/cron.d";

std::string job_path(std::string_view name) {
  return std::string(kCronDir) + "/" + std::string(name);
}

// A schedule field taken from a setting must stay one field of the job
// line: a blank would move the remaining words into the user and command
// fields, a line break would add a job.
bool schedule_field_ok(std::string_view key, const std::string& value) {
  if (val::word(value)) return true;
  qn_loginfo(kTag, "%s is not a single schedule field, job left out\n", std::string(key));
  return false;
}

// A value placed into the command of a job: quoted for the shell, and with
// '%' escaped, which cron would otherwise turn into a line break of the
// command's input. A value that cron's escape rules could still cut
// (line breaks, other control characters, backslashes) is refused.
bool job_word(std::string_view key, std::string& out) {
  std::string value = nvram_safe_get(key);
  if (!val::single_line(value) || value.find('\\') != std::string::npos) {
    qn_loginfo(kTag, "%s cannot be placed into a job, job left out\n", std::string(key));
    return false;
  }
  out.clear();
  for (char c : shell_quote(value)) {
    if (c == '%') out += '\\';
    out += c;
  }
  return true;
}

void write_reconnect() {
  std::string minutes = nvram_safe_get("reconnect_minutes");
  std::string hours = nvram_safe_get("reconnect_hours");
  if (!schedule_field_ok("reconnect_minutes", minutes) ||
      !schedule_field_ok("reconnect_hours", hours))
    return;
  ConfFile f(job_path("pppoe_reconnect"), 0644, kTag);
  f.line("%s %s * * * root /sbin/service wan_redial start", minutes, hours);
  f.write();
}

void write_schedule() {
  std::string minutes = nvram_safe_get("schedule_minutes");
  std::string hours = nvram_safe_get("schedule_hours");
  std::string weekdays = nvram_safe_get("schedule_weekdays");
  if (!schedule_field_ok("schedule_minutes", minutes) ||
      !schedule_field_ok("schedule_hours", hours) ||
      !schedule_field_ok("schedule_weekdays", weekdays))
    return;
  ConfFile f(job_path("check_schedules"), 0644, kTag);
  f.line("%s %s * * %s root /sbin/service run_rc_shutdown start; /sbin/reboot", minutes, hours,
         weekdays);
  f.write();
}

void write_peer_backup() {
  ConfFile f(job_path("ppp_peer_backup"), 0644, kTag);
  if (nvram_matchi("pppoeserver_enabled", 1))
    f.line("1 0,12 * * * root /bin/cp /tmp/pppoe_peer.db /jffs/etc/freeradius/");
  if (nvram_matchi("pptpd_enable", 1))
    f.line("1 0,12 * * * root /bin/cp /tmp/pptp_peer.db /jffs/etc/freeradius/");
  f.write();
}

// The hourly check-in with the hotspot operator, a few minutes from now so
// that the first one comes soon after start.
void write_hotspot_checkin() {
  std::string host, operator_id, location_id;
  if (!job_word("hotss_checkin_host", host) || !job_word("hotss_operatorid", operator_id) ||
      !job_word("hotss_locationid", location_id))
    return;
  time_t t = sys::now();
  std::tm local{};
  localtime_r(&t, &local);
  int minute = (local.tm_min + 3) % 60;
  ConfFile f(job_path("hotss_checkalive"), 0644, kTag);
  f.line(
      // The answer goes to the job's standard output (the scheduler's): a
      // fixed name in /tmp would be written through whatever stands there.
      "%d * * * * root /usr/bin/wget -q -O - "
      "\"http://\"%s\"/up.php?mac=`nvram get wl0_hwaddr | tr : -`"
      "&nasid=\"%s\"_\"%s\"&os_date=`nvram get os_date | tr ' ' -`&install=2"
      "&uptime=`uptime | sed 's/ /\\%%20/g;s/:/\\%%3A/g;s/,/\\%%2C/g'`\"",
      minute, host, operator_id, location_id);
  f.write();
}

// The owner's own job files, kept on persistent storage.
void copy_user_jobs() {
  for (const char* dir : {"/tmp/mycron.d", "/jffs/mycron.d", "/mmc/mycron.d"}) {
    auto names = sys::list_dir(dir);
    if (!names) continue;
    std::vector<std::string> argv = {"cp", "-af"};
    for (const auto& n : *names)
      if (n != "." && n != "..") argv.push_back(std::string(dir) + "/" + n);
    if (argv.size() == 2) continue;
    argv.push_back(std::string(kCronDir) + "/");
    eval(argv);
  }
}

}  // namespace

int start_cron() {
  if (nvram_matchi("cron_enable", 0)) return 0;
  qn_system(
      "grep -q crontabs /etc/passwd || echo \"crontabs:*:0:0:Contab User,,,:/var:/bin/false\" "
      ">> /etc/passwd");
  stop_cron();
  update_timezone();
  if (!sys::exists("/var/spool")) {
    sys::private_dir("/var/spool", 0700);
    sys::private_dir("/var/spool/cron", 0700);
  }
  sys::private_dir(kCronDir, 0700);

  ConfFile ps(job_path("check_ps"), 0644, kTag);
  ps.line("*/2 * * * * root /sbin/check_ps");
  ps.write();

  for (const char* name :
       {"pppoe_reconnect", "check_schedules", "ppp_peer_backup", "cron_jobs", "hotss_checkalive"})
    sys::remove(job_path(name));
  if (nvram_matchi("reconnect_enable", 1)) write_reconnect();
  if (nvram_matchi("schedule_enable", 1) && nvram_matchi("schedule_hour_time", 2)) write_schedule();
  if (nvram_matchi("enable_jffs2", 1)) write_peer_backup();
  if (std::string jobs = nvram_safe_get("cron_jobs"); !jobs.empty()) {
    // The owner's own crontab lines, several by design, as stored.
    ConfFile f(job_path("cron_jobs"), 0644, kTag);
    f.verbatim(jobs + "\n");
    f.write();
  }
  if (nvram_matchi("hotss_enable", 1)) write_hotspot_checkin();

  copy_user_jobs();
  launch_daemon({"cron"});
  return 0;
}

int stop_cron() {
  stop_process("cron", "daemon");
  return 0;
}
