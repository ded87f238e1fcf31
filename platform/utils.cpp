/*
 * Turns stored settings and kernel state into what daemon starters need: the time zone file, a
 * path under /tmp and a mount check.
 */
#include "platform/utils.h"

#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

void update_timezone() {
  std::string tz = nvram_safe_get("time_zone");
  if (tz.empty()) return;
  if (!val::single_line(tz)) {
    qn_loginfo("service", "time_zone is not one line, time zone left as it was\n");
    return;
  }
  ConfFile f("/etc/TZ", 0644, "service");
  f.line("%s", tz);
  f.write();
}

std::string getdefaultconfig(std::string_view /*service*/, std::string_view file) {
  return "/tmp/" + std::string(file);
}

int jffs_mounted() {
  auto mounts = sys::read_file("/proc/mounts");
  if (!mounts) return 0;
  for (auto line : split_lines(*mounts)) {
    auto words = foreach_words(line);
    // The second word of a mounts line is the mount point, so a mount below /jffs does not count.
    if (words.size() >= 2 && words[1] == "/jffs") return 1;
  }
  return 0;
}
