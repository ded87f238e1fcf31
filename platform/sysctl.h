// The walk over the kernel's network tunables.
#pragma once

#include <string_view>

// Called once per tunable file: its directory, the setting key named for
// it ("net.ipv4.tcp_syncookies" for /proc/sys/net/ipv4/tcp_syncookies),
// the file name, a further value (unused, ""), and the clean flag.
using sysctl_callback = void (*)(std::string_view dir, std::string_view key,
                                 std::string_view name, std::string_view extra, int clean);
// Walks every tunable under /proc/sys/net/ in sorted order.
void sysctl_apply(int clean, sysctl_callback callback);
