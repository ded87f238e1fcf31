// The daemon stop protocol and the user script hooks.
#pragma once

#include <string_view>

// TERM (or KILL when kill_now), then up to 2 s of 100 ms checks, then KILL.
// 1 when a process was found and stopped, 0 when none ran.
int stop_process(std::string_view name, std::string_view label, bool kill_now = false);
// SIGHUP to a running daemon: 0, or -1 when none runs.
int reload_process(std::string_view name);
// Materialises the settings script `key` as /tmp/.<key>.
void write_nvram_script(std::string_view key);
// Runs the scripts of one directory that match a suffix or "S**"/"K**".
int run_scripts_in_dir(std::string_view dir, std::string_view pattern);
// run_scripts_in_dir over every hook directory, in order.
int run_user_scripts(std::string_view pattern);
// The ".firewall" hooks and the rc_firewall settings script, run after
// rules are loaded (firewall and traffic shaping).
void run_firewall_hooks();

int start_modules();
int stop_modules();
int start_wanup();
int start_modules_wait();
int start_run_rc_startup();
int stop_run_rc_startup();
int start_run_rc_shutdown();
int stop_run_rc_shutdown();
int start_run_rc_usb();
int stop_run_rc_usb();
