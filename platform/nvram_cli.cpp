// The `nvram` command.
//
// The FILE of export and import is a path on the machine the command runs
// on, as the user typed it: it is not placed under the sandbox root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fdio.h"
#include "platform/nvram.h"

namespace {

using sys::detail::read_all;
using sys::detail::write_all;

constexpr char kUsage[] =
    "usage: nvram get KEY | set KEY=VALUE | unset KEY | show | commit | export FILE | import FILE"
    " | diff FILE\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 1;
}

int error(const std::string& msg) {
  std::fprintf(stderr, "nvram: %s\n", msg.c_str());
  return 1;
}

int flush_stdout() {
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : error("cannot write the output");
}

int cmd_set(std::string_view arg) {
  std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return usage();
  std::string_view key = arg.substr(0, eq), value = arg.substr(eq + 1);
  if (!nvram_valid_key(key)) return error("invalid key '" + std::string(key) + "'");
  if (nvram_set(key, value) != 0) return error("cannot set " + std::string(key) + ": " + nvram_error());
  return 0;
}

int cmd_show() {
  auto all = nvram_getall();
  if (nvram_read_failed()) return error("cannot read the settings store: " + nvram_error());
  for (const auto& [k, v] : all) {
    std::fwrite(k.data(), 1, k.size(), stdout);
    std::fputc('=', stdout);
    std::fwrite(v.data(), 1, v.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::size_t used = nvram_size();
  if (nvram_read_failed()) return error("cannot read the settings store: " + nvram_error());
  std::fprintf(stderr, "size: %zu bytes (%zu left)\n", used,
               used < QN_NVRAM_SPACE ? QN_NVRAM_SPACE - used : std::size_t{0});
  return flush_stdout();
}

int cmd_export(const std::string& file) {
  std::string text;
  auto all = nvram_getall();
  if (nvram_read_failed()) return error("cannot read the settings store: " + nvram_error());
  for (const auto& [k, v] : all) {
    text += k;
    text += '=';
    text += nvram_escape(v);
    text += '\n';
  }
  if (file == "-") {
    if (!write_all(STDOUT_FILENO, text)) return error("cannot write the output");
    return 0;
  }
  // The export holds every password: never readable by others, and never
  // written into a file that is there already (another user may own it
  // and hold it open). A device or pipe named as target is written as it
  // is.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
    if (!sys::detail::replace_host_file(file, text, 0600))
      return error(file + ": " + std::strerror(errno));
    return 0;
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return error(file + ": " + std::strerror(errno));
  bool ok = write_all(fd, text);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) return error(file + ": " + std::strerror(saved));
  return 0;
}

// The text of FILE, or of standard input for "-"; on failure the error
// is reported and its status returned.
int read_input(const std::string& file, std::string& text) {
  int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(file + ": " + std::strerror(errno));
  bool ok = read_all(fd, text);
  int saved = errno;
  if (fd != STDIN_FILENO) ::close(fd);
  if (!ok) return error(file + ": " + std::strerror(saved));
  return 0;
}

int cmd_import(const std::string& file) {
  std::string text;
  if (int st = read_input(file, text); st != 0) return st;
  int bad = 0;
  auto pairs = nvram_parse_text(text, &bad);
  if (!pairs) return error(file + ": line " + std::to_string(bad) + ": malformed; nothing imported");
  if (nvram_set_all(*pairs) != 0) return error("import refused: " + nvram_error());
  return 0;
}

// The settings that differ from those of FILE (an export, such as the
// factory table's): "+ key value" for a key FILE lacks, "~ key old -> new",
// "- key (was old)" for a key the store lacks, sorted by key, values in the
// text form. A secret's value is never shown, only that it changed.
int cmd_diff(const std::string& file) {
  std::string text;
  if (int st = read_input(file, text); st != 0) return st;
  int bad = 0;
  auto before = nvram_parse_text(text, &bad);
  if (!before) return error(file + ": line " + std::to_string(bad) + ": malformed");
  auto now = nvram_getall();
  if (nvram_read_failed()) return error("cannot read the settings store: " + nvram_error());
  std::map<std::string, std::string> old(before->begin(), before->end());
  auto shown = [](const std::string& key, const std::string& value) {
    return nvram_secret(key) ? std::string("(not shown)") : nvram_escape(value);
  };
  std::string out;
  auto line = [&](char mark, const std::string& key, const std::string& rest) {
    char head[300];
    std::snprintf(head, sizeof head, "%c %-28s ", mark, key.c_str());
    out += head + rest + "\n";
  };
  auto o = old.begin();
  for (const auto& [k, v] : now) {  // both sorted by key
    for (; o != old.end() && o->first < k; ++o) line('-', o->first, "(was " + shown(o->first, o->second) + ")");
    if (o != old.end() && o->first == k) {
      if (o->second != v) line('~', k, shown(k, o->second) + " -> " + shown(k, v));
      ++o;
    } else {
      line('+', k, shown(k, v));
    }
  }
  for (; o != old.end(); ++o) line('-', o->first, "(was " + shown(o->first, o->second) + ")");
  if (!write_all(STDOUT_FILENO, out)) return error("cannot write the output");
  return 0;
}

}  // namespace

int nvram_cli_main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  const int extra = argc - 2;
  static constexpr std::pair<std::string_view, int> kForms[] = {
      {"get", 1},    {"set", 1},    {"unset", 1}, {"show", 0},
      {"commit", 0}, {"export", 1}, {"import", 1}, {"diff", 1}};
  bool known = false;
  for (const auto& [name, args] : kForms) known |= cmd == name && extra == args;
  if (!known) return usage();
  // A store that cannot be opened must not look like an empty one.
  if (nvram_generation() == 0) return error("cannot open the settings store: " + nvram_error());
  if (cmd == "get") {
    // An unset key prints nothing and still succeeds, so scripts that test
    // the output work the same for unset and empty keys.
    auto v = nvram_get(argv[2]);
    if (nvram_read_failed()) return error("cannot read the settings store: " + nvram_error());
    if (v) {
      std::fwrite(v->data(), 1, v->size(), stdout);
      std::fputc('\n', stdout);
    }
    return flush_stdout();
  }
  if (cmd == "set") return cmd_set(argv[2]);
  if (cmd == "unset") {
    if (!nvram_valid_key(argv[2])) return error(std::string("invalid key '") + argv[2] + "'");
    return nvram_unset(argv[2]) == 0 ? 0 : error("cannot unset " + std::string(argv[2]) + ": " + nvram_error());
  }
  if (cmd == "show") return cmd_show();
  if (cmd == "commit") return nvram_commit() == 0 ? 0 : error("commit failed: " + nvram_error());
  if (cmd == "export") return cmd_export(argv[2]);
  if (cmd == "diff") return cmd_diff(argv[2]);
  return cmd_import(argv[2]);
}
