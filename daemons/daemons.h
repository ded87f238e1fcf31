// The simple daemon services, the SSH server and the scheduler.
#pragma once

#include <string_view>

// True while both stored web credentials still equal the factory account
// (the settings http_factory_username and http_factory_passwd, or their
// compiled-in defaults when unset): the remote shells refuse to run then.
bool factory_credentials_in_use();
// factory_credentials_in_use(), and when true a log line under `tag` that
// the remote shell is not started for that reason.
bool kept_off_by_factory_account(std::string_view tag);

// Telnet server.
int start_telnetd();
int stop_telnetd();
const char* telnetd_deps();
const char* telnetd_proc();

// System and kernel log daemons.
int start_syslog();
int stop_syslog();
const char* syslog_deps();
const char* syslog_proc();

// Web administration server.
int start_httpd();
int stop_httpd();

// SNMP agent and its configuration file.
int start_snmp();
int stop_snmp();
int restart_snmp();
const char* snmp_deps();
const char* snmp_proc();

// Wake-on-LAN daemon.
int start_wol();
int stop_wol();
const char* wol_deps();
const char* wol_proc();

// Traffic counter.
int start_ttraff();
int stop_ttraff();
const char* ttraff_deps();
const char* ttraff_proc();

// DNS-tunnel daemon.
int start_nstxd();
int stop_nstxd();

// Connection-count notifier.
int start_notifier();
int stop_notifier();
const char* notifier_deps();
const char* notifier_proc();

// Hardware watchdog, process monitor, reset button, packet queue.
int start_watchdog();
int stop_watchdog();
int start_process_monitor();
int stop_process_monitor();
int start_resetbutton();
int stop_resetbutton();
int start_iptqueue();
int stop_iptqueue();

// Time client (started elsewhere in the firmware).
int stop_ntpc();

// SSH server.
int start_sshd();
int stop_sshd();
const char* sshd_deps();
const char* sshd_proc();
// Writes the setting to the file (mode 0600), with a newline added when the
// value does not end with one. -1 when the setting is empty or the file
// cannot be written.
int write_setting_file(std::string_view key, std::string_view path);

// Scheduler.
int start_cron();
int stop_cron();

// OLSR mesh routing daemon.
int start_olsrd();
int stop_olsrd();

// Routing daemon for RIP, OSPF and BGP.
int start_zebra();
int stop_zebra();
