// The seam's file operations by router path. They are the same in both
// backends; only the mapping of a router path to a host path differs
// (sys::host_path).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sys/backend.h"
#include "platform/fdio.h"
#include "platform/system.h"

namespace sys {
using detail::read_all;
using detail::write_all;

namespace {

// RAII file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// In the sandbox with QUENLIT_NAMES set, every run-time name the program
// touches (under /tmp and /var) is noted in $QUENLIT_ROOT/names, one a
// line: the planted-file sweep takes from it the names a boot uses, read
// ones included, which the trace alone does not show.
void note(std::string_view path) {
  static const bool on =
      detail::backend().sandboxed() && std::getenv("QUENLIT_NAMES") != nullptr;
  if (!on || !(path.starts_with("/tmp/") || path.starts_with("/var/"))) return;
  std::string line = std::string(path) + "\n";
  int fd = ::open((detail::backend().root() + "/names").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  detail::write_all(fd, line);
  ::close(fd);
}

std::string entry_path(std::string_view path) {
  note(path);
  return detail::backend().host_entry(path);
}

std::string mapped(std::string_view path) {
  note(path);
  return host_path(path);
}

// Fails with `err` set in errno.
bool fail(int err) {
  errno = err;
  return false;
}

// Removes the entries of the open directory `dfd` and then `name` in
// `parent`, every step relative to a descriptor and never through a link:
// a directory of another user may be changed under us while we walk it,
// and a link swapped in for a subdirectory must not lead the removal into
// root's files.
bool remove_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return true;
  if (errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  int dfd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return false;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    ok = remove_at(dfd, e->d_name) && ok;
  }
  ::closedir(d);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

bool remove_tree_host(const std::string& host) {
  auto slash = host.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  Fd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return errno == ENOENT;
  return remove_at(parent.fd, name.c_str());
}

bool is_runtime_path(std::string_view path) {
  return path.starts_with("/tmp/") || path.starts_with("/var/");
}

// Nobody but this program's user may add, remove or rename entries: the
// directory is its own and open to no one else for writing, or it is
// sticky (as /tmp is), where nobody replaces what is not theirs.
bool guarded_dir(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 01000) != 0) return true;
  return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// A file this program may run or believe: a plain file of its own user
// with one name that nobody else may write.
bool own_guarded_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         (st.st_mode & 022) == 0;
}

// Whatever stands at a run-time name that is not what the program needs
// there is removed, and the router's log says so: someone else made it.
void remove_foreign(std::string_view path, const std::string& host, const char* what) {
  sys::log("service", fmt::format("{} is {}, not this program's own: removed", path, what));
  remove_tree_host(host);
}

const char* kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISDIR(st.st_mode)) return st.st_uid == ::geteuid() ? "a directory open to others" : "another user's directory";
  if (!S_ISREG(st.st_mode)) return "not a plain file";
  if (st.st_uid != ::geteuid()) return "another user's file";
  if (st.st_nlink != 1) return "a second name of a file";
  return "a file others may write";
}

// A new file beside `host`, created exclusively and never through a link,
// with its final mode before any byte is written, then renamed into place.
// Whatever stood at `host` (a link, a file someone else owns or holds
// open) is replaced, never written into.
bool replace_file(const std::string& host, std::string_view data, mode_t mode,
                  std::string_view shown = {}) {
  if (host.empty()) return fail(ELOOP);
  // A leftover of this process id (or anyone's file of that name) is
  // removed; the exclusive create then makes sure the file is new. Nearly
  // always there is none, so it is removed only when it is in the way.
  std::string tmp = fmt::format("{}.tmp.{}", host, ::getpid());
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd f(::open(tmp.c_str(), kFlags, mode));
  if (f.fd < 0 && errno == EEXIST) {
    ::unlink(tmp.c_str());
    f.fd = ::open(tmp.c_str(), kFlags, mode);
  }
  if (f.fd < 0) return false;
  bool ok = ::fchmod(f.fd, mode) == 0 && write_all(f.fd, data);
  int err = errno;
  if (::close(f.fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  f.fd = -1;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err != 0 ? err : EIO);
  }
  if (::rename(tmp.c_str(), host.c_str()) != 0) {
    err = errno;
    // Another user's directory at the name would block the file for good:
    // it goes, as anything of theirs at a run-time name does.
    struct stat st {};
    if ((err == EISDIR || err == ENOTEMPTY || err == EEXIST) && ::lstat(host.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid != ::geteuid()) {
      remove_foreign(shown.empty() ? std::string_view(host) : shown, host, "another user's directory");
      if (::rename(tmp.c_str(), host.c_str()) == 0) return true;
      err = errno;
    }
    ::unlink(tmp.c_str());
    return fail(err);
  }
  return true;
}

// A file this program may write into: a plain file of its own with no
// other name. Anything else (a device, a pipe, a file of another user, a
// hard link to a file elsewhere) is refused.
bool own_plain_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return fail(EPERM);
  return true;
}

}  // namespace

std::optional<std::string> read_file(std::string_view path) {
  Fd f(::open(mapped(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string out;
  if (!read_all(f.fd, out)) return std::nullopt;
  return out;
}

bool detail::replace_host_file(const std::string& host, std::string_view data, mode_t mode,
                               std::string_view shown) {
  return replace_file(host, data, mode, shown);
}

bool write_file(std::string_view path, std::string_view data, mode_t mode) {
  return replace_file(entry_path(path), data, mode, path);
}

// Appending cannot replace the file, so it is opened without following a
// link (and without blocking on a pipe) and written only when it is the
// program's own.
bool append_file(std::string_view path, std::string_view data, mode_t mode) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd f(-1);
  for (int attempt = 0; attempt < 10 && f.fd < 0; ++attempt) {
    f.fd = ::open(host.c_str(), kFlags);
    if (f.fd >= 0 || errno != ENOENT) break;
    f.fd = ::open(host.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0 || !own_plain_file(f.fd)) return false;
  int fl = ::fcntl(f.fd, F_GETFL);
  if (fl < 0 || ::fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return false;
  // A file that existed with wider permissions is narrowed before anything
  // is written to it.
  if (::fchmod(f.fd, mode) != 0) return false;
  return write_all(f.fd, data);
}

bool write_file_atomic(std::string_view path, std::string_view data, mode_t mode) {
  return replace_file(entry_path(path), data, mode, path);
}


bool create_exclusive(std::string_view path, std::string_view data, mode_t mode) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  Fd f(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (f.fd < 0) return false;
  if (::fchmod(f.fd, mode) != 0 || !write_all(f.fd, data)) {
    int err = errno;
    ::unlink(host.c_str());
    return fail(err);
  }
  return true;
}

bool exists(std::string_view path) {
  struct stat st {};
  return ::lstat(entry_path(path).c_str(), &st) == 0;
}

bool is_dir(std::string_view path) {
  struct stat st {};
  return ::stat(mapped(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(std::string_view path) {
  struct stat st {};
  return ::lstat(entry_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<mode_t> file_mode(std::string_view path) {
  struct stat st {};
  if (::stat(mapped(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_mode;
}

std::optional<uid_t> file_owner(std::string_view path) {
  struct stat st {};
  if (::lstat(entry_path(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

bool remove(std::string_view path) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  if (::unlink(host.c_str()) == 0) return true;
  if (errno == EISDIR || errno == EPERM) return ::rmdir(host.c_str()) == 0;
  return false;
}


bool remove_tree(std::string_view path) {
  std::string host = entry_path(path);
  return !host.empty() && remove_tree_host(host);
}

bool mkdir_p(std::string_view path, mode_t mode) {
  return detail::mkdir_p_host(mapped(path), mode);
}

bool detail::mkdir_p_host(const std::string& host, mode_t mode) {
  if (host.empty()) return fail(ELOOP);
  // Most directories asked for stand already (the kernel's, on every
  // write of a kernel file in the sandbox): one look instead of a mkdir
  // per component.
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '/') {
      std::string part = host.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool private_dir(std::string_view path, mode_t mode, DirMode how) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  // The directories on the way must be the program's own too: in another
  // user's directory the new one could be replaced at any moment.
  for (size_t i = path.find('/', 1); i != std::string_view::npos; i = path.find('/', i + 1)) {
    std::string_view up = path.substr(0, i);
    std::string h = entry_path(up);
    struct stat st {};
    if (h.empty()) return fail(ELOOP);
    if (up == "/tmp" || up == "/var") {
      // The system's own, made at boot (and, in the sandbox, on first use).
      if (::mkdir(h.c_str(), 0755) != 0 && errno != EEXIST) return false;
      continue;
    }
    if (::lstat(h.c_str(), &st) != 0) {
      if (errno != ENOENT || (::mkdir(h.c_str(), 0755) != 0 && errno != EEXIST)) return false;
      continue;
    }
    // A link of the program's own (/var to /tmp/var) is followed.
    if (S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && ::stat(h.c_str(), &st) != 0) return false;
    if (is_runtime_path(up) && !(guarded_dir(st) && st.st_uid == ::geteuid())) {
      sys::log("service", fmt::format("{} is not this program's own, {} not made", up, path));
      return fail(EPERM);
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  }
  // Made by an earlier run as it should be (the common case, on every run
  // that opens the settings store): nothing to make or narrow.
  if (struct stat st {}; ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                         st.st_uid == ::geteuid() && (st.st_mode & 07777) == mode)
    return true;
  // Another user's directory, a link, a file, or one of ours that others
  // could write into (and so may hold anything) is removed and the
  // directory made afresh: what is in it was not made by this program.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::mkdir(host.c_str(), mode) == 0) return ::chmod(host.c_str(), mode) == 0;
    if (errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) continue;
    if (st.st_uid == ::geteuid() && !S_ISDIR(st.st_mode)) {
      // The program's own link to a directory of its own (/var/run to
      // /tmp/var/run on the router) is the directory; any other thing of
      // its own there is a fault of its own, left for the caller to report.
      struct stat to {};
      if (S_ISLNK(st.st_mode) && ::stat(host.c_str(), &to) == 0 && S_ISDIR(to.st_mode) &&
          to.st_uid == ::geteuid())
        return true;
      return fail(ENOTDIR);
    }
    bool own = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (own && how == kKeepMode && ((st.st_mode & 022) == 0 || (st.st_mode & 01000) != 0))
      return true;
    if (own && (st.st_mode & 022 & ~mode) == 0) return ::chmod(host.c_str(), mode) == 0;
    remove_foreign(path, host, kind_of(st));
  }
  return fail(EPERM);
}

bool trusted_file(std::string_view path) {
  std::string host = entry_path(path);
  if (host.empty()) return false;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  if (!own_guarded_file(st)) {
    remove_foreign(path, host, kind_of(st));
    return false;
  }
  auto slash = host.rfind('/');
  struct stat dir {};
  if (slash == std::string::npos) return false;
  std::string dpath = slash == 0 ? "/" : host.substr(0, slash);
  return ::stat(dpath.c_str(), &dir) == 0 && guarded_dir(dir);
}

std::optional<std::string> read_trusted(std::string_view path) {
  std::string host = entry_path(path);
  if (host.empty()) return std::nullopt;
  Fd f(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (f.fd < 0) {
    // A link (ELOOP) or anything that cannot be opened is not believed.
    if (errno != ENOENT && ::lstat(host.c_str(), &st) == 0) remove_foreign(path, host, kind_of(st));
    return std::nullopt;
  }
  if (::fstat(f.fd, &st) != 0) return std::nullopt;
  if (!own_guarded_file(st)) {
    remove_foreign(path, host, kind_of(st));
    return std::nullopt;
  }
  std::string out;
  if (!read_all(f.fd, out)) return std::nullopt;
  return out;
}

// The lock file is only ever one of the program's own: a file another
// user planted at the name could be held by them for ever.
FileLock::FileLock(std::string_view path) {
  std::string host = entry_path(path);
  if (host.empty()) return;
  for (int attempt = 0; attempt < 5 && fd_ < 0; ++attempt) {
    fd_ = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      continue;
    }
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && own_guarded_file(st)) break;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (::lstat(host.c_str(), &st) == 0) remove_foreign(path, host, kind_of(st));
  }
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// A link is not followed: its target may be anybody's file.
bool chmod(std::string_view path, mode_t mode) {
  std::string host = entry_path(path);
  return !host.empty() && ::fchmodat(AT_FDCWD, host.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool rename(std::string_view from, std::string_view to) {
  std::string f = entry_path(from);
  std::string t = entry_path(to);
  return !f.empty() && !t.empty() && ::rename(f.c_str(), t.c_str()) == 0;
}

bool symlink(std::string_view target, std::string_view link) {
  std::string host = entry_path(link);
  return !host.empty() && ::symlink(std::string(target).c_str(), host.c_str()) == 0;
}

bool place_link(std::string_view target, std::string_view link) {
  std::string host = entry_path(link);
  if (host.empty()) return fail(ELOOP);
  char buf[4096];
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) == 0) {
      bool own = st.st_uid == ::geteuid();
      if (S_ISLNK(st.st_mode) && own) {
        ssize_t n = ::readlink(host.c_str(), buf, sizeof buf);
        if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target) return true;
      } else if (S_ISDIR(st.st_mode) || !own) {
        remove_foreign(link, host, kind_of(st));
      }
    }
    // Made beside and renamed over: there is no moment in which someone
    // else could put their own file at the name.
    std::string tmp = fmt::format("{}.tmp.{}", host, ::getpid());
    ::unlink(tmp.c_str());
    if (::symlink(std::string(target).c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), host.c_str()) == 0) return true;
    int err = errno;
    ::unlink(tmp.c_str());
    if (err != EISDIR && err != ENOTEMPTY && err != EEXIST) return fail(err);
  }
  return fail(EPERM);
}

std::optional<std::string> readlink(std::string_view path) {
  char buf[4096];
  ssize_t n = ::readlink(entry_path(path).c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::vector<std::string>> list_dir(std::string_view path) {
  DIR* d = ::opendir(mapped(path).c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool write_fifo(std::string_view path, std::string_view data) {
  std::string text(path);
  text += ' ';
  text += data;
  trace("fifo", text);
  // No O_CREAT: a missing pipe is not made into a file. O_NONBLOCK: the
  // open fails at once (ENXIO) when no daemon has the pipe open, instead
  // of waiting for one.
  Fd f(::open(mapped(path).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  return write_all(f.fd, data);
}

namespace detail {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace detail
}  // namespace sys
