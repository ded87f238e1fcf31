#include "platform/conffile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

ConfFile::ConfFile(std::string_view path, mode_t mode, std::string_view tag)
    : path_(path), mode_(mode), tag_(tag) {}

ConfFile& ConfFile::forbid(std::string_view chars) {
  forbidden_ += chars;
  return *this;
}

bool ConfFile::value_ok(std::string_view v) const {
  return val::single_line(v) && v.find_first_of(forbidden_) == std::string_view::npos;
}

void ConfFile::note_refused(std::string_view value) {
  ++refused_;
  // The value itself may be a secret: say what is wrong, not what it was.
  (void)value;
  qn_loginfo(tag_, "%s: a line was left out, a value holds a line break or a reserved character\n",
             path_);
}

std::string ConfFile::to_write() const {
  if (dialect_.empty() || !board_stock_daemons()) return text_;
  return daemon_dialect_text(text_, dialect_, tag_);
}

bool ConfFile::write() const {
  return sys::write_file_atomic(path_, to_write(), mode_) || failed();
}

bool ConfFile::append() const { return sys::append_file(path_, to_write(), mode_) || failed(); }

bool ConfFile::failed() const {
  int err = errno;
  // As perror() on the path: the caller says in its own log line what
  // the failure means for the service.
  std::fprintf(stderr, "%s: %s\n", path_.c_str(), std::strerror(err != 0 ? err : EIO));
  return false;
}
