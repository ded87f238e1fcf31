// The schedule of the access restrictions and the commands that switch
// their rules at run time (firewall/schedule.cpp).
#pragma once

// The numbered restriction rules, 1 to 20.
inline constexpr int FW_RESTRICTION_RULES = 20;

// Writes the lan2wan jumps of the rules in force now, /tmp/.rule (their
// state) and /tmp/crontab (their switching times). Called by the
// restriction writer of a build; ends the process with status 1 when a
// state file cannot be written.
void write_restriction_schedule();

// `filter add|del <n>`: switches rule n on or off (the crontab lines run it).
int filter_main(int argc, char** argv);
// `filtersync`: switches every rule to what its schedule says now.
int filtersync_main(int argc, char** argv);
