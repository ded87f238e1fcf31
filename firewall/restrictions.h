// Access restrictions: the twenty rule groups written into the filter
// section of a build, their schedule, and the run-time switch.
#pragma once

#include <string_view>

// Writes the lan2wan jumps, /tmp/.rule and /tmp/crontab, the grp_N and
// advgrp_N rules, then the port triggers (port_trigger_rules). Called by the
// FORWARD writer after its last rule, while the build collects lines; ends
// the process with status 1 when a state file cannot be created.
void write_restriction_rules(std::string_view lan_prefix);
