// General utilities the daemon starters share: the time zone the daemons
// see, where a daemon's configuration file lives, and whether the flash
// file system is there.
#pragma once

#include <string>
#include <string_view>

// Writes the time-zone rule of the setting `time_zone` (a POSIX TZ string
// such as "CET-1CEST,M3.5.0,M10.5.0/3") to /etc/TZ, where the C library of
// the daemons started afterwards looks for it. An empty setting changes
// nothing; a value that is not one line is refused with a log line and
// the old file stays.
void update_timezone();

// The path of a daemon's generated configuration file: /tmp/<file>.
std::string getdefaultconfig(std::string_view service, std::string_view file);

// Non-zero when the flash file system is mounted on /jffs.
int jffs_mounted();
