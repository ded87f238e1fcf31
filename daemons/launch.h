// Launching the daemons of this folder.
#pragma once

#include <string>
#include <vector>

// Starts a daemon (which detaches itself) without waiting for it; the
// command is logged.
void launch_daemon(const std::vector<std::string>& argv);
