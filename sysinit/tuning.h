// Kernel network tunables from settings.
#pragma once

#include <string_view>

// Connection-tracking limit and time-outs.
int start_conntrack();
int stop_conntrack();
// The boot-time tunables: /etc/preinit, connection tracking, congestion
// control.
void apply_network_tunables();
// Every kernel tunable with a stored value gets it.
int start_sysctl_config();
// Forgets the stored per-tunable values (the kernel keeps its values).
int start_sysctl_cleanup();
// Callback of the tunable walk: `dir` is the tunable's directory ("" when
// there is none), `key` the setting named for it, `name` the file name.
void write_sysctl_value(std::string_view dir, std::string_view key, std::string_view name,
                        std::string_view extra, int clean);
