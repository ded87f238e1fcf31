// The utility operations every handler uses: running commands, process
// control, logging, kernel files, modules, interfaces and list entries.
// They are thin layers over the seam in system.h.
#pragma once

#include <sys/types.h>

#include <fmt/printf.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

// ---- commands ----------------------------------------------------------
// Runs the vector and waits; returns its exit status.
// The log_ forms are daemon launches: the command line is logged first, and
// a launcher that exits with an error is logged with its status and the
// first line it wrote (sys::RunOptions::launch).
int eval(const std::vector<std::string>& argv);
int log_eval(const std::vector<std::string>& argv);
int eval_silence(const std::vector<std::string>& argv);

template <typename... A>
int eval_va(const A&... a) {
  return eval({std::string(a)...});
}
template <typename... A>
int log_eval_va(const A&... a) {
  return log_eval({std::string(a)...});
}
template <typename... A>
int eval_va_silence(const A&... a) {
  return eval_silence({std::string(a)...});
}

// The general form: redirect nullptr or a target (">/dev/console",
// ">>/tmp/log"), timeout in seconds (0: none), pid_out nullptr or receives
// the child's id. With pid_out set the child is not waited for.
int evalpid(const std::vector<std::string>& argv, const char* redirect, int timeout,
            pid_t* pid_out);
int log_evalpid(const std::vector<std::string>& argv, const char* redirect, int timeout,
                pid_t* pid_out);

// A line through the shell. Every value from settings placed into such a
// line must pass through shell_quote (sys::shell_quote).
int qn_system(std::string_view line);
template <typename... A>
int sysprintf(const char* fmt, const A&... a) {
  return qn_system(fmt::sprintf(fmt, a...));
}
using sys::shell_quote;

// Shell functions for a script that root runs and that keeps files at fixed
// names in /tmp, where anyone may have put something first. `put NAME`
// writes its standard input as NAME: a new file in `dir` (the script's own
// private directory) moved over the name, so a link or another user's file
// there is replaced, never written through. `add NAME` appends the same
// way. `own NAME` holds only for a plain file of root's own: the only kind
// such a script reads back or runs.
std::string fixed_name_functions(std::string_view dir);

// ---- processes ---------------------------------------------------------
int killall(std::string_view name, int sig);
pid_t pidof(std::string_view name);

// ---- logging -----------------------------------------------------------
// A system-log line under the tag.
void qn_loginfo_line(std::string_view tag, std::string_view message);
template <typename... A>
void qn_loginfo(std::string_view tag, const char* fmt, const A&... a) {
  qn_loginfo_line(tag, fmt::sprintf(fmt, a...));
}
// The outcome of a daemon launch: "<tag> successfully started" or
// "<tag> : failed to start (<status>)".
void qn_logstart(std::string_view tag, int status);
// Debug messages go to standard error when the setting console_debug is 1
// or the environment variable QN_DEBUG is set (to 1 for every category, or
// to a list of category numbers such as "2,5").
bool qn_debug_enabled(int category);
void qn_debug_line(int category, std::string_view message);
template <typename... A>
void qn_debug(int category, const char* fmt, const A&... a) {
  if (qn_debug_enabled(category)) qn_debug_line(category, fmt::sprintf(fmt, a...));
}

// Crash reports: a handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT
// that writes the signal, the service name and a backtrace to standard
// error and the system log, then dies of the same signal.
void airbag_init();
void airbag_setpostinfo(std::string_view text);

// ---- formatting --------------------------------------------------------
template <typename... A>
std::string qn_sprintf(const char* fmt, const A&... a) {
  return fmt::sprintf(fmt, a...);
}

// ---- kernel files ------------------------------------------------------
int writeproc(std::string_view path, std::string_view value);
int writeint(std::string_view path, int value);
int writeprocsys(std::string_view name, std::string_view value);
int writeprocsysnet(std::string_view name, std::string_view value);
template <typename... A>
int writevaproc(std::string_view value, const char* fmt, const A&... a) {
  return writeproc(fmt::sprintf(fmt, a...), value);
}

// ---- modules -----------------------------------------------------------
// Load / unload every module of a blank-separated list. A module the
// kernel already holds (/sys/module) is not loaded again, nor one it does
// not hold unloaded.
void insmod(std::string_view list);
void rmmod(std::string_view list);

// ---- interfaces --------------------------------------------------------
// flags 0 takes the interface down, sys::IFF_UP_BCAST_RUN_MCAST brings it
// up; addr and mask nullptr keep what the interface has.
int ifconfig(std::string_view name, unsigned flags, const char* addr, const char* mask);
int ifexists(std::string_view name);
int f_exists(std::string_view path);
// Blank-separated names of the interfaces whose name starts with prefix.
std::string getIfList(std::string_view prefix);
// Blank-separated names of all interfaces.
std::string getIfLists();

// ---- lists and entries -------------------------------------------------
// Words of a blank-separated list (any run of blanks, tabs or newlines
// separates; empty words are not produced).
std::vector<std::string> foreach_words(std::string_view list);
// The words of a text: any run of the characters of `blanks` separates,
// and no empty word is produced. The views point into `text`.
std::vector<std::string_view> words(std::string_view text, std::string_view blanks = " \t\n\r");
// What split does with the field after the last separator.
enum class Tail {
  Keep,      // always kept: "a,b," gives "a", "b", "" and "" gives ""
  NonEmpty,  // kept unless empty: "a,b," gives "a", "b" and "" gives nothing
  Closed,    // dropped: only fields a separator ends count ("a,b" gives "a")
};
// The fields of a text cut at each `sep` (matched whole, one character or
// more). Adjacent separators give an empty field. The views point into
// `text`.
std::vector<std::string_view> split(std::string_view text, std::string_view sep,
                                    Tail tail = Tail::Keep);
// A separator that is any one character of a set: AnyOf{">:"} cuts at each
// '>' and at each ':'.
struct AnyOf {
  std::string_view chars;
};
std::vector<std::string_view> split(std::string_view text, AnyOf seps, Tail tail = Tail::Keep);
namespace shdetail {
// The first separator at or after `from`, or npos.
size_t next_sep(std::string_view s, size_t from, std::string_view seps);
// Hands each field between the separators `find(text, from)` finds, each
// `width` long, to `test` (with the tail rule of split) until `test`
// returns false; whether it never did.
template <typename Find, typename Test>
bool cut(std::string_view text, size_t width, Tail tail, Find find, Test& test) {
  size_t pos = 0;
  for (;;) {
    size_t at = find(text, pos);
    if (at == std::string_view::npos) {
      std::string_view last = text.substr(pos);
      const bool kept = tail == Tail::Keep || (tail == Tail::NonEmpty && !last.empty());
      return !kept || test(last);
    }
    if (!test(text.substr(pos, at - pos))) return false;
    pos = at + width;
  }
}
}  // namespace shdetail
// Whether `test` holds for every field split(text, sep, tail) gives, asked
// of them in order and no further than the first it does not hold for. No
// vector is built: a check of each field, or a walk to one, allocates
// nothing.
template <typename Test>
bool all_fields(std::string_view text, std::string_view sep, Test test, Tail tail = Tail::Keep) {
  return shdetail::cut(
      text, sep.size(), tail,
      [sep](std::string_view t, size_t from) {
        return sep.empty() ? std::string_view::npos : t.find(sep, from);
      },
      test);
}
template <typename Test>
bool all_fields(std::string_view text, AnyOf seps, Test test, Tail tail = Tail::Keep) {
  return shdetail::cut(
      text, 1, tail,
      [seps](std::string_view t, size_t from) { return shdetail::next_sep(t, from, seps.chars); },
      test);
}
// How quoted_words reads a line: which character quotes, which blanks
// separate outside quotes, and whether a backslash outside quotes takes the
// next character as it is.
enum class Quoting {
  // As iptables-restore reads a rule line: blanks and tabs separate; a
  // double quote opens a quoted part, joined to what stands before it,
  // and the closing quote ends the word; inside the quotes a backslash
  // takes the next character as it is (\" and \\), outside them it is a
  // character like any other.
  Restore,
  // As the shell reads a command line the seam traced (shell_quote's
  // words joined by one blank, every other blank quoted): single quotes;
  // a blank separates; a backslash escapes.
  Shell,
};
// The words of a line. The quotes themselves are left out; a quoted part
// joins the characters before it (and, in the shell's reading, after it)
// into one word, and an empty one ("" or '') is a word of its own. A quote
// left open runs to the end of the line.
std::vector<std::string> quoted_words(std::string_view line, Quoting q);
// The lines of a text, split at each '\n' (a final '\n' ends the last
// line and opens no empty one). The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// The text without the blanks, tabs and carriage returns around it.
std::string_view trim(std::string_view s);
// The first and the last word of a list ("" when the list is empty).
std::string foreach_first(std::string_view list);
std::string foreach_last(std::string_view list);
// The separators of list-entry fields: '>' and ':' (entries are written
// "a>b>c" or "a:b:c:").
inline constexpr std::string_view ENTRY_SEPS = ">:";
// Field i (from 0) of an entry, the fields being split(entry,
// AnyOf{seps}): adjacent separators give an empty field. "" when there is
// no field i.
std::string getentrybyidx(std::string_view entry, int i);
std::string getentrybyidx_d(std::string_view entry, int i, std::string_view seps);
// Number of fields of an entry (0 for an empty entry).
int getentrycount(std::string_view entry, std::string_view seps = ENTRY_SEPS);

// val::single_line under the utility layer's name (platform/values.h).
bool is_single_line(std::string_view value);
