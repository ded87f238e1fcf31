// The one builder of generated files: daemon configurations, secrets,
// scripts, lists.
//
// A file is collected in memory line by line and put in place whole. Each
// line comes from a format and values; a value that would change the
// file's structure (a line break or other control character, and for the
// formats that need it a quote or another character the format reserves)
// refuses that one line with a log line, and the rest of the file is
// written. Writing creates a new file beside the target with its final
// mode before any byte (0600 for anything holding a password or key),
// never through a link, and renames it into place, so readers see the old
// file or the new one, never a part, and never a file someone else made.
#pragma once

#include <fmt/printf.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/board.h"

class ConfFile {
 public:
  // `tag` names the service in log lines ("dnsmasq", "pppd").
  explicit ConfFile(std::string_view path, mode_t mode = 0644, std::string_view tag = "service");

  // Characters no value of this file may hold, besides control characters
  // ("\"" for a file whose values stand in double quotes, " \t" for one
  // whose values are single words).
  ConfFile& forbid(std::string_view chars);

  // The lines of this file that only the firmware's own build of its daemon
  // reads (a table of platform/board.h; several may be given). On a board
  // whose daemons are stock, write() and append() put the stock form of
  // each in its place or leave it out with a log line; text() stays the
  // firmware's text.
  ConfFile& dialect(std::span<const FirmwareItem> items) {
    dialect_.push_back(items);
    return *this;
  }

  // One line: the format filled with the values, and a newline. False (and
  // the line left out, logged) when a string value is not acceptable.
  template <typename... A>
  bool line(const char* fmt, const A&... a) {
    if (!(arg_ok(a) && ...)) return false;
    text_ += fmt::sprintf(fmt, a...);
    text_ += '\n';
    return true;
  }
  // Text of the program's own, added as it stands (may hold several lines).
  // Never pass a value from outside through here.
  void raw(std::string_view text) { text_ += text; }
  // The whole content of a file that is nothing but one value taken as it
  // stands: a certificate, a key, a key bundle copied from a setting. No
  // line of it can change the meaning of another file, so it is not
  // checked; give such files the owner-only mode when they hold a secret.
  void verbatim(std::string_view data) { text_ += data; }

  // True when the value may stand in a line of this file.
  bool value_ok(std::string_view v) const;

  // Puts the file in place. On failure: perror-style line on standard
  // error with the path, and false.
  bool write() const;
  // Adds the collected lines to the end of the file instead, for a list
  // that grows entry by entry (the hosts file). The file is created with
  // the mode when missing and only written into when it is a plain file of
  // this program's own; failure is reported as by write().
  bool append() const;

  const std::string& text() const { return text_; }
  const std::string& path() const { return path_; }
  // How many lines were refused.
  int refused() const { return refused_; }

 private:
  template <typename T>
  bool arg_ok(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      if (value_ok(std::string_view(v))) return true;
      note_refused(std::string_view(v));
      return false;
    } else {
      return true;
    }
  }
  void note_refused(std::string_view value);
  // The failure report of write() and append(): false.
  bool failed() const;
  // What write() and append() put in the file.
  std::string to_write() const;

  std::string path_;
  mode_t mode_;
  std::string tag_;
  std::string forbidden_;
  std::string text_;
  std::vector<std::span<const FirmwareItem>> dialect_;
  int refused_ = 0;
};
