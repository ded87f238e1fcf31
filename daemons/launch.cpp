/*
 * Starts daemons through log_evalpid and drops the pid it gets back.
 */
#include "daemons/launch.h"

#include "platform/shutils.h"

void launch_daemon(const std::vector<std::string>& argv) {
  pid_t pid = -1;
  log_evalpid(argv, nullptr, 0, &pid);
}
