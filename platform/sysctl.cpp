#include "platform/sysctl.h"

#include <sys/stat.h>

#include <string>

#include "platform/system.h"

namespace {

constexpr const char* kRoot = "/proc/sys/net";
// /proc/sys/net is a few levels deep (net/ipv4/conf/<if>/...); the bound
// only guards against a looping tree.
constexpr int kMaxDepth = 8;

void walk(const std::string& dir, const std::string& key_prefix, int depth, int clean,
          sysctl_callback cb) {
  if (depth > kMaxDepth) return;
  auto names = sys::list_dir(dir);
  if (!names) return;
  for (const auto& n : *names) {
    if (n == "." || n == "..") continue;
    std::string path = dir;
    path += '/';
    path += n;
    std::string key = key_prefix;
    key += '.';
    key += n;
    if (sys::is_dir(path)) {
      if (!sys::is_link(path)) walk(path, key, depth + 1, clean, cb);
      continue;
    }
    auto mode = sys::file_mode(path);
    // Read-only tunables (lists of what the kernel offers) take no value.
    if (!mode || (*mode & S_IWUSR) == 0) continue;
    cb(dir, key, n, "", clean);
  }
}

}  // namespace

void sysctl_apply(int clean, sysctl_callback callback) {
  if (callback == nullptr) return;
  walk(kRoot, "net", 0, clean, callback);
}
