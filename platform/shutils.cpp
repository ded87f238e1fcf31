/*
 * Helpers for services that run commands, log, write kernel files, handle modules and interfaces,
 * and take apart text lists. The command, process and interface calls are thin layers over sys,
 * which mostly turn its results into the int codes callers expect. The list functions build on one
 * another: words finds runs between blanks, while split and the getentry functions walk separators
 * through all_fields. The crash handler depends on state prepared beforehand: airbag_init sets the
 * trace path and installs it, and airbag_setpostinfo keeps the text it reports up to date.
 */
#include "platform/shutils.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/nvram.h"
#include "platform/values.h"

// ---- commands ----------------------------------------------------------

int evalpid(const std::vector<std::string>& argv, const char* redirect, int timeout,
            pid_t* pid_out) {
  sys::RunOptions o;
  o.redirect = redirect;
  o.timeout = timeout;
  o.pid_out = pid_out;
  // Asking for the pid means running in the background: the call waits for the command only when
  // pid_out is null.
  o.wait = pid_out == nullptr;
  return sys::run(argv, o);
}

// Same as evalpid, but the quoted command line is logged first, so the log names the command even
// if it then fails to start, and the run is marked as a launch.
int log_evalpid(const std::vector<std::string>& argv, const char* redirect, int timeout,
                pid_t* pid_out) {
  qn_loginfo_line("service", sys::join_quoted(argv));
  sys::RunOptions o;
  o.redirect = redirect;
  o.timeout = timeout;
  o.pid_out = pid_out;
  o.wait = pid_out == nullptr;
  o.launch = true;
  return sys::run(argv, o);
}

int eval(const std::vector<std::string>& argv) { return evalpid(argv, nullptr, 0, nullptr); }
int log_eval(const std::vector<std::string>& argv) {
  return log_evalpid(argv, nullptr, 0, nullptr);
}
int eval_silence(const std::vector<std::string>& argv) {
  return evalpid(argv, ">/dev/null", 0, nullptr);
}

int qn_system(std::string_view line) { return sys::shell(line); }

// ---- processes ---------------------------------------------------------

int killall(std::string_view name, int sig) { return sys::killall(name, sig); }
pid_t pidof(std::string_view name) { return sys::pidof(name); }

// ---- logging -----------------------------------------------------------

void qn_loginfo_line(std::string_view tag, std::string_view message) { sys::log(tag, message); }

void qn_logstart(std::string_view tag, int status) {
  if (status == 0)
    qn_loginfo(tag, "%s successfully started\n", std::string(tag));
  else
    qn_loginfo(tag, "%s : failed to start (%d)\n", std::string(tag), status);
}

// A non-empty QN_DEBUG decides alone, and the console_debug setting is read only without it. "1"
// turns on every category; otherwise it lists category numbers between blanks or commas, so "2,5
// 7" enables 2, 5 and 7.
bool qn_debug_enabled(int category) {
  if (const char* e = std::getenv("QN_DEBUG"); e != nullptr && *e != '\0') {
    if (std::strcmp(e, "1") == 0) return true;
    std::string want = std::to_string(category);
    for (const auto& w : foreach_words(e))
      for (int i = 0, n = getentrycount(w, ","); i < n; ++i)
        if (getentrybyidx_d(w, i, ",") == want) return true;
    return false;
  }
  return nvram_match("console_debug", "1") != 0;
}

void qn_debug_line(int /*category*/, std::string_view message) {
  // Copied so that a missing newline can be added and the whole line goes out in a single write.
  std::string m(message);
  if (m.empty() || m.back() != '\n') m += '\n';
  ssize_t n = ::write(2, m.data(), m.size());
  (void)n;
}

namespace {

// Fixed buffers filled before a crash, so the handler reads them without allocating from a heap
// that may be damaged. Empty means not set.
char g_postinfo[128] = "";
char g_trace_path[4096] = "";

void write_str(int fd, const char* s) {
  ssize_t n = ::write(fd, s, std::strlen(s));
  (void)n;
}

// Writes the report to standard error first, then to the trace file if a path is set, otherwise to
// the system log.
void airbag_handler(int sig) {
  // Gives the name without its SIG prefix, such as "SEGV", or null for an unknown number, hence
  // the "?" below.
  const char* name = sigabbrev_np(sig);
  write_str(2, "service: crashed with SIG");
  write_str(2, name != nullptr ? name : "?");
  write_str(2, " in ");
  write_str(2, g_postinfo[0] != '\0' ? g_postinfo : "(unknown)");
  write_str(2, "\nbacktrace:\n");
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
  if (g_trace_path[0] != '\0') {
    int fd = ::open(g_trace_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      write_str(fd, "log airbag: crashed with SIG");
      write_str(fd, name != nullptr ? name : "?");
      write_str(fd, " in ");
      write_str(fd, g_postinfo[0] != '\0' ? g_postinfo : "(unknown)");
      write_str(fd, "\n");
      ::close(fd);
    }
  } else {
    ::syslog(LOG_CRIT, "crashed with SIG%s in %s", name != nullptr ? name : "?",
             g_postinfo[0] != '\0' ? g_postinfo : "(unknown)");
  }
  // SA_RESETHAND restored the default action: die of the same signal.
  ::raise(sig);
}

}  // namespace

void airbag_init() {
  const char* r = std::getenv("QUENLIT_ROOT");
  if (r != nullptr && *r != '\0') {
    std::string p = std::string(r) + "/trace";
    // A path that does not fit leaves the buffer empty, and the handler then reports to the system
    // log. The extra byte copied is the terminator.
    if (p.size() < sizeof g_trace_path) std::memcpy(g_trace_path, p.c_str(), p.size() + 1);
  }
  struct sigaction sa {};
  sa.sa_handler = airbag_handler;
  // With SA_RESETHAND a second fault inside the handler ends the process instead of entering it
  // again. SA_NODEFER leaves the signal unblocked, so the raise at the handler's end takes effect
  // at once.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(s, &sa, nullptr);
}

void airbag_setpostinfo(std::string_view text) {
  // Longer text is cut to 127 bytes, which leaves room for the terminator.
  size_t n = std::min(text.size(), sizeof g_postinfo - 1);
  std::memcpy(g_postinfo, text.data(), n);
  g_postinfo[n] = '\0';
}

// ---- kernel files ------------------------------------------------------

int writeproc(std::string_view path, std::string_view value) {
  return sys::write_kernel(path, value) ? 0 : -1;
}
int writeint(std::string_view path, int value) { return writeproc(path, std::to_string(value)); }
int writeprocsys(std::string_view name, std::string_view value) {
  return writeproc(std::string("/proc/sys/") + std::string(name), value);
}
int writeprocsysnet(std::string_view name, std::string_view value) {
  return writeproc(std::string("/proc/sys/net/") + std::string(name), value);
}

// ---- modules -----------------------------------------------------------

namespace {

// Whether the kernel holds the module: /sys/module/<name> stands for every
// loaded module (and for built-in ones with parameters), under the name
// the kernel gives it, with '_' for '-'. A name that cannot be a module's
// is not looked up.
bool module_loaded(std::string_view name) {
  if (!val::path_component(name)) return false;
  std::string dir = "/sys/module/";
  for (char c : name) dir += c == '-' ? '_' : c;
  return sys::is_dir(dir);
}

// Whether the kernel shows which modules it holds (a /sys without it
// tells nothing: every module may be there or not).
bool modules_shown() { return sys::is_dir("/sys/module"); }

}  // namespace

// A firewall build or a shaper start asks for some 50 modules each time
// and unloads some 15 that are not loaded; on a running router the first
// are loaded already, and insmod would only fail on each, as rmmod fails
// on a module the kernel does not hold: those commands are left out.
void insmod(std::string_view list) {
  // Asked once for the whole list. When the kernel does not show its modules, every name is handed
  // to insmod.
  const bool shown = modules_shown();
  for (const auto& m : foreach_words(list))
    if (!shown || !module_loaded(m)) eval_va("insmod", m);
}
void rmmod(std::string_view list) {
  // Besides loaded modules, a name that is no path component still goes to rmmod: module_loaded
  // answers false for it without looking, which here would drop it silently.
  const bool shown = modules_shown();
  for (const auto& m : foreach_words(list))
    if (!shown || !val::path_component(m) || module_loaded(m)) eval_va("rmmod", m);
}

// ---- interfaces --------------------------------------------------------

int ifconfig(std::string_view name, unsigned flags, const char* addr, const char* mask) {
  bool ok = true;
  // Going down, the flags change before the address; going up, the address is set first, so the
  // interface does not come up without it.
  if ((flags & sys::IFUP) == 0) ok = sys::if_set_flags(name, flags);
  if (addr != nullptr || mask != nullptr)
    ok = sys::if_set_addr(name, addr != nullptr ? addr : "", mask != nullptr ? mask : "") && ok;
  // The call stands before "&& ok" so that it runs even after an earlier step failed; any failed
  // step still makes the result -1.
  if ((flags & sys::IFUP) != 0) ok = sys::if_set_flags(name, flags) && ok;
  return ok ? 0 : -1;
}

int ifexists(std::string_view name) { return sys::if_exists(name) ? 1 : 0; }
int f_exists(std::string_view path) { return sys::exists(path) ? 1 : 0; }

std::string getIfList(std::string_view prefix) {
  std::string out;
  for (const auto& n : sys::if_list()) {
    // Matches at position 0 only; an empty prefix matches every name, which getIfLists uses.
    if (n.rfind(prefix, 0) != 0) continue;
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

std::string getIfLists() { return getIfList(""); }

// ---- lists and entries -------------------------------------------------

std::vector<std::string_view> words(std::string_view text, std::string_view blanks) {
  // The words are views into text, so the caller must keep it alive while using them.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    // Skips a whole run of blanks, so no empty word comes out: "a  b " gives "a" and "b".
    i = text.find_first_not_of(blanks, i);
    if (i == std::string_view::npos) break;
    size_t j = text.find_first_of(blanks, i);
    if (j == std::string_view::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Returns copies, unlike words, so a caller can pass a temporary string and loop over the result,
// as get_dns_list does with a setting.
std::vector<std::string> foreach_words(std::string_view list) {
  auto w = words(list);
  return {w.begin(), w.end()};
}

// Shell mode knows single quotes and backslashes; the other mode follows iptables-restore, with
// double quotes, and backslashes only inside them.
std::vector<std::string> quoted_words(std::string_view line, Quoting q) {
  const bool shell = q == Quoting::Shell;
  const char quote = shell ? '\'' : '"';
  const std::string_view blanks = shell ? " " : " \t";
  std::vector<std::string> out;
  std::string cur;
  // "any" records that a word has begun even if it has no characters yet, so a quoted empty string
  // still counts as a word.
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == quote && quoted && !shell) {
      // iptables-restore ends the word with its closing quote: what
      // follows at once is a word of its own.
      out.push_back(cur);
      cur.clear();
      quoted = any = false;
    } else if (c == quote) {
      // In shell mode quotes only switch the state and the word goes on: a'b c'd is the single
      // word "ab cd".
      quoted = !quoted;
      any = true;
    } else if (quoted && !shell && c == '\\') {
      // The escaped character is taken as it is, a quote too; a backslash at the very end is
      // dropped.
      if (i + 1 < line.size()) cur += line[++i];
    } else if (quoted) {
      cur += c;
    } else if (shell && c == '\\' && i + 1 < line.size()) {
      // Outside quotes a backslash keeps the next character in the word, so 'it'\''s' reads as
      // "it's".
      cur += line[++i];
      any = true;
    } else if (blanks.find(c) != std::string_view::npos) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  // Also reached with a quote still open: what was gathered so far becomes the last word.
  if (any) out.push_back(cur);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // Only '\n' ends a line; a '\r' before it stays, and nvram_parse_text strips it itself.
  return split(text, "\n", Tail::NonEmpty);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  // For "  ab " the first non-blank is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string foreach_first(std::string_view list) {
  auto w = foreach_words(list);
  return w.empty() ? std::string() : w.front();
}

std::string foreach_last(std::string_view list) {
  auto w = foreach_words(list);
  return w.empty() ? std::string() : w.back();
}

// The firewall splits some 10,000 fields a build: a loop over the few
// separators beats a library search per character.
size_t shdetail::next_sep(std::string_view s, size_t from, std::string_view seps) {
  if (seps.size() == 2) {  // ENTRY_SEPS
    const char a = seps[0], b = seps[1];
    for (size_t i = from; i < s.size(); ++i)
      if (s[i] == a || s[i] == b) return i;
    return std::string_view::npos;
  }
  // Any other number of separators takes this general loop; with none, nothing matches and the
  // result is npos.
  for (size_t i = from; i < s.size(); ++i)
    for (char c : seps)
      if (s[i] == c) return i;
  return std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep, Tail tail) {
  std::vector<std::string_view> out;
  all_fields(
      text, sep,
      [&out](std::string_view f) {
        out.push_back(f);
        // Returning true asks all_fields for the next field; getentrybyidx_d returns false to stop
        // early.
        return true;
      },
      tail);
  return out;
}

std::vector<std::string_view> split(std::string_view text, AnyOf seps, Tail tail) {
  std::vector<std::string_view> out;
  all_fields(
      text, seps,
      [&out](std::string_view f) {
        out.push_back(f);
        return true;
      },
      tail);
  return out;
}

// Fields count from 0. A negative or too large index gives an empty string, the same as an empty
// field; getentrycount tells the two apart.
std::string getentrybyidx_d(std::string_view entry, int i, std::string_view seps) {
  if (i < 0) return {};
  std::string_view field;
  int at = 0;
  all_fields(entry, AnyOf{seps}, [&](std::string_view f) {
    // For "a:b:c" and i = 1, "a" is passed over as 0 < 1, then "b" fails 1 < 1 and is taken.
    if (at++ < i) return true;
    field = f;
    return false;
  });
  return std::string(field);
}

std::string getentrybyidx(std::string_view entry, int i) {
  return getentrybyidx_d(entry, i, ENTRY_SEPS);
}

int getentrycount(std::string_view entry, std::string_view seps) {
  int n = 0;
  // An empty entry has 0 fields, not one empty field.
  if (!entry.empty()) all_fields(entry, AnyOf{seps}, [&n](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

bool is_single_line(std::string_view value) { return val::single_line(value); }

// Shell text defining own, put and add. put fills a scratch file from standard input and renames
// it over the target, so a symbolic link there is replaced, not written through. add keeps the old
// content only if the target is a regular file, no link, and owned by the running user.
std::string fixed_name_functions(std::string_view dir) {
  // The running shell expands $$ to its pid. The path stands unquoted in the script, so dir must
  // hold no blanks or shell characters; to be a plain rename, mv needs the target on the same
  // filesystem.
  std::string scratch = fmt::format("{}/.put.$$", dir);
  // Doubled braces come out of fmt as single ones; {0} is the scratch path.
  return fmt::format(
      "own() {{ [ -f \"$1\" ] && [ ! -L \"$1\" ] && [ -O \"$1\" ]; }}\n"
      "put() {{\n"
      "  if [ -d \"$1\" ] && [ ! -L \"$1\" ]; then rm -rf \"$1\"; fi\n"
      "  cat > {0} && mv -fT {0} \"$1\"\n"
      "}}\n"
      "add() {{ {{ if own \"$1\"; then cat \"$1\"; fi; cat; }} | put \"$1\"; }}\n",
      scratch);
}
