// The family of simple daemon services: each starts a daemon of the
// firmware when its enable setting says so and stops it with the common
// stop protocol.
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/launch.h"
#include "platform/conffile.h"
#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/utils.h"
#include "platform/values.h"
#include "services/hooks.h"

namespace {

// These lists name the settings a service depends on, separated by blanks; they are returned by
// the _deps functions and passed to nvram_delstates at each stop. The web credentials belong here
// because start_telnetd compares them with the factory account. A setting newly read by a start
// function belongs in its list too.
constexpr const char* kTelnetdDeps = "telnetd_enable http_username http_passwd";
constexpr const char* kSyslogDeps = "syslogd_enable syslogd_rem_ip klogd_enable";
constexpr const char* kSnmpDeps =
    "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
    "snmpd_rwcommunity";
constexpr const char* kWolDeps = "wol_enable";
// wan_proto is listed because start_ttraff reads it when no interface is set.
constexpr const char* kTtraffDeps = "ttraff_enable ttraff_iface wan_proto";
constexpr const char* kNotifierDeps = "warn_enabled";

constexpr const char* kHttpdPidFile = "/var/run/httpd.pid";

// The factory value of a credential: the setting, or the compiled-in
// default when the setting is missing from the store.
std::string factory_value(std::string_view key) {
  std::string v = nvram_safe_get(key);
  // An empty setting is treated like a missing one, and the compiled-in default is looked up.
  if (!v.empty()) return v;
  for (const auto& [k, d] : nvram_defaults())
    if (k == key) return d;
  return {};
}

}  // namespace

bool factory_credentials_in_use() {
  std::string user = factory_value("http_factory_username");
  std::string pass = factory_value("http_factory_passwd");
  // With no factory name or no factory password there is nothing to compare with, so the answer is
  // false.
  if (user.empty() || pass.empty()) return false;
  // Both must match: changing either the name or the password is enough to end the factory state.
  return nvram_match("http_username", user) && nvram_match("http_passwd", pass);
}

bool kept_off_by_factory_account(std::string_view tag) {
  if (!factory_credentials_in_use()) return false;
  // A forced start that does nothing must say why, or it reads as a fault.
  qn_loginfo(tag, "not started: the web account still has the factory user name and password\n");
  return true;
}

// ---- telnetd -------------------------------------------------------------

const char* telnetd_deps() { return kTelnetdDeps; }
// This is the process name, which can differ from the service name, as with snmp and snmpd below.
const char* telnetd_proc() { return "telnetd"; }

int start_telnetd() {
  stop_telnetd();
  if (nvram_matchi("telnetd_enable", 0)) return 0;
  if (kept_off_by_factory_account("telnetd")) return 0;
  launch_daemon({"telnetd"});
  return 0;
}

int stop_telnetd() {
  stop_process("telnetd", "daemon");
  nvram_delstates(kTelnetdDeps);
  return 0;
}

// ---- syslog --------------------------------------------------------------

const char* syslog_deps() { return kSyslogDeps; }
const char* syslog_proc() { return "syslogd"; }

int start_syslog() {
  stop_syslog();
  if (nvram_matchi("syslogd_enable", 0)) return 0;
  update_timezone();
  std::string remote = nvram_safe_get("syslogd_rem_ip");
  if (!remote.empty())
    launch_daemon({"syslogd", "-Z", "-L", "-R", remote});
  else
    launch_daemon({"syslogd", "-Z", "-L"});
  // klogd hands kernel messages to syslogd, so it starts second, and not at all when syslogd is
  // disabled, because of the early return above.
  if (!nvram_matchi("klogd_enable", 0)) launch_daemon({"klogd"});
  return 0;
}

int stop_syslog() {
  // Stopped in the reverse order of the start, the sender before the receiver.
  stop_process("klogd", "kernel log daemon");
  stop_process("syslogd", "syslog daemon");
  nvram_delstates(kSyslogDeps);
  return 0;
}

// ---- httpd ---------------------------------------------------------------

int start_httpd() {
  stop_httpd();
  update_timezone();
  // The server inherits this working directory. The caller's process is moved back to the root
  // directory after the launch.
  sys::chdir("/www");
  bool http = !nvram_matchi("http_enable", 0);
  bool https = !nvram_matchi("https_enable", 0);
  // A port is read for an enabled protocol only, so a disabled one adds neither its flag nor its
  // port. With both enabled on ports 80 and 443 the command becomes httpd -n -S -p 80 -m 443.
  std::string http_port = http ? nvram_safe_get("http_lanport") : std::string();
  std::string https_port = https ? nvram_safe_get("https_lanport") : std::string();
  std::vector<std::string> ports;
  if (!http_port.empty()) ports.insert(ports.end(), {"-p", http_port});
  if (!https_port.empty()) ports.insert(ports.end(), {"-m", https_port});
  // stop_httpd has just removed the pid file; if one is there again, a server is taken to be
  // running and no second one is launched.
  if (!f_exists(kHttpdPidFile) && (http || https)) {
    std::vector<std::string> argv = {"httpd"};
    if (http) argv.emplace_back("-n");
    if (https) argv.emplace_back("-S");
    argv.insert(argv.end(), ports.begin(), ports.end());
    launch_daemon(argv);
  }
  sys::chdir("/");
  return 0;
}

int stop_httpd() {
  stop_process("httpd", "daemon");
  // A file left behind would make the next start_httpd skip the launch.
  sys::remove(kHttpdPidFile);
  return 0;
}

// ---- snmp ----------------------------------------------------------------

const char* snmp_deps() { return kSnmpDeps; }
const char* snmp_proc() { return "snmpd"; }

int start_snmp() {
  std::string path = getdefaultconfig("snmp", "snmpd.conf");
  // Unlike its neighbours, this start does not stop the agent first: a running one is reloaded
  // further down, and the stop is left to the disabled case.
  if (nvram_matchi("snmpd_enable", 0)) {
    stop_snmp();
    return 0;
  }
  // The communities are the agent's passwords.
  ConfFile f(path, 0600, "snmpd");
  // Each key in this list must begin with the six characters cut off below: snmpd_syslocation
  // gives the directive syslocation.
  for (const char* key : {"snmpd_syslocation", "snmpd_syscontact", "snmpd_sysname",
                          "snmpd_rocommunity", "snmpd_rwcommunity"}) {
    std::string value = nvram_safe_get(key);
    if (value.empty()) continue;
    // A line break in the value would begin a new directive of its own. The other settings are
    // still written.
    if (!val::single_line(value)) {
      qn_loginfo("snmpd", "%s is not a single line, left out of the configuration\n",
                 std::string(key));
      continue;
    }
    // The directive is the key without its "snmpd_" prefix.
    f.line("%s %s", std::string(key).substr(6), value);
  }
  f.raw("sysservices 9\npass_persist .1.3.6.1.4.1.2021.255 /etc/wl_snmpd.sh\n");
  // When the file cannot be written, a running agent is left as it is and no new one is started.
  if (!f.write()) return 0;
  // A negative result is taken to mean that no agent was there to reload, so one is launched with
  // the file just written.
  if (reload_process("snmpd") < 0) launch_daemon({"snmpd", "-c", path});
  return 0;
}

// A start already reloads a running agent with the new file, so no stop is needed in between.
int restart_snmp() { return start_snmp(); }

int stop_snmp() {
  stop_process("snmpd", "daemon");
  nvram_delstates(kSnmpDeps);
  return 0;
}

// ---- wol -----------------------------------------------------------------

const char* wol_deps() { return kWolDeps; }
const char* wol_proc() { return "wol"; }

int start_wol() {
  stop_wol();
  if (nvram_matchi("wol_enable", 0)) return 0;
  launch_daemon({"wol"});
  return 0;
}

int stop_wol() {
  stop_process("wol", "Wake On LAN Daemon");
  nvram_delstates(kWolDeps);
  return 0;
}

// ---- ttraff --------------------------------------------------------------

const char* ttraff_deps() { return kTtraffDeps; }
const char* ttraff_proc() { return "ttraff"; }

int start_ttraff() {
  stop_ttraff();
  if (!nvram_matchi("ttraff_enable", 1)) return 0;
  // Without an interface of its own it counts the WAN, which must exist.
  if (nvram_safe_get("ttraff_iface").empty() && (wan_protocol().off() || !getWET().empty()))
    return 0;
  launch_daemon({"ttraff"});
  return 0;
}

int stop_ttraff() {
  stop_process("ttraff", "traffic counter daemon");
  nvram_delstates(kTtraffDeps);
  return 0;
}

// ---- nstxd ---------------------------------------------------------------

int start_nstxd() {
  // The setting is checked before the stop, so a start while disabled does not touch a running
  // daemon.
  if (!nvram_matchi("nstxd_enable", 1)) return 0;
  stop_nstxd();
  launch_daemon({"nstxd"});
  return 0;
}

int stop_nstxd() {
  stop_process("nstxd", "daemon");
  return 0;
}

// ---- notifier ------------------------------------------------------------

const char* notifier_deps() { return kNotifierDeps; }
const char* notifier_proc() { return "notifier"; }

int start_notifier() {
  // This start and those below it do not stop a running copy first; a caller that wants a restart
  // has to call the stop function itself.
  if (!nvram_match("warn_enabled", "1")) return 0;
  launch_daemon({"notifier"});
  return 0;
}

int stop_notifier() {
  stop_process("notifier", "conntrack notifier");
  nvram_delstates(kNotifierDeps);
  return 0;
}

// ---- watchdog, process monitor, reset button, packet queue -----------------

int start_watchdog() {
  if (nvram_matchi("disable_watchdog", 1)) return 0;
  launch_daemon({"watchdog"});
  return 0;
}

int stop_watchdog() {
  stop_process("watchdog", "watchdog timer");
  return 0;
}

int start_process_monitor() {
  if (nvram_matchi("pmonitor_enable", 0)) return 0;
  launch_daemon({"process_monitor"});
  return 0;
}

int stop_process_monitor() {
  stop_process("process_monitor", "daemon");
  return 0;
}

int start_resetbutton() {
  // No setting guards this one: the button handler is launched on every call.
  launch_daemon({"resetbutton"});
  return 0;
}

int stop_resetbutton() {
  stop_process("resetbutton", "daemon");
  return 0;
}

int start_iptqueue() {
  if (!nvram_matchi("iptqueue_enable", 0)) launch_daemon({"iptqueue"});
  return 0;
}

int stop_iptqueue() {
  stop_process("iptqueue", "daemon");
  return 0;
}

// ---- ntpc ----------------------------------------------------------------

int stop_ntpc() {
  // The process is called ntpclient, not ntpc like the service.
  stop_process("ntpclient", "Network Time Protocol client");
  return 0;
}
