#include "platform/utils.h"

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"

void update_timezone() {
  std::string tz = nvram_safe_get("time_zone");
  if (tz.empty()) return;
  if (!is_single_line(tz)) {
    qn_loginfo("service", "time_zone is not one line, time zone left as it was\n");
    return;
  }
  sys::write_file("/etc/TZ", tz + "\n");
}

std::string getdefaultconfig(std::string_view /*service*/, std::string_view file) {
  return "/tmp/" + std::string(file);
}

int jffs_mounted() {
  auto mounts = sys::read_file("/proc/mounts");
  if (!mounts) return 0;
  for (auto line : split_lines(*mounts)) {
    auto words = foreach_words(line);
    if (words.size() >= 2 && words[1] == "/jffs") return 1;
  }
  return 0;
}
