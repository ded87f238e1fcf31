// The seam's front: backend choice, file operations shared by both
// backends, and the process spawner.
#include "platform/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "platform/backend.h"
#include "platform/fdio.h"

// Carries out file, process, network-interface and clock requests on either the live system or a
// sandbox directory, whichever backend the environment selects at the first call. File functions
// turn the caller's path into a host path through that backend and then make the system call here.
// Process, interface, bridge and clock functions hand over to the backend, interface names only
// after a syntax check. Whole-file writes share one routine that fills a temporary file and
// renames it, while appending and exclusive creation open the target itself. The helpers at the
// end do complete reads and writes on descriptors and start programs with a captured output and a
// deadline.
extern char** environ;

namespace sys {
using detail::read_all;
using detail::write_all;

namespace {

std::unique_ptr<detail::Backend>& backend_slot() {
  static std::unique_ptr<detail::Backend> b;
  return b;
}

// The backend is built on the first call and kept, so a later change of QUENLIT_ROOT has no effect
// until reset_backend_for_tests empties the slot. An unset and an empty variable both select the
// live backend.
detail::Backend& backend() {
  auto& b = backend_slot();
  if (!b) {
    const char* r = std::getenv("QUENLIT_ROOT");
    if (r != nullptr && *r != '\0') {
      // Trailing slashes are cut so that paths can be joined to the root: "/tmp/box//" becomes
      // "/tmp/box". The size check keeps a bare "/" from shrinking to nothing.
      std::string dir(r);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      b = detail::make_sandbox_backend(std::move(dir));
    } else {
      b = detail::make_live_backend();
    }
  }
  return *b;
}

// RAII file descriptor.
struct Fd {
  // A negative value means that nothing is owned. Copying is deleted because two owners would
  // close the same number twice, the second time perhaps hitting an unrelated file that had reused
  // it.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Used where the name itself is meant, as for lstat, unlink or rename, while host_path serves
// calls such as stat that look at what a link points to. An empty result means the path was
// refused; the writing functions report it as ELOOP.
std::string entry_path(std::string_view path) { return backend().host_entry(path); }

// Fails with `err` set in errno.
bool fail(int err) {
  errno = err;
  return false;
}

// A new file beside `host`, created exclusively and never through a link,
// with its final mode before any byte is written, then renamed into place.
// Whatever stood at `host` (a link, a file someone else owns or holds
// open) is replaced, never written into.
bool replace_file(const std::string& host, std::string_view data, mode_t mode) {
  if (host.empty()) return fail(ELOOP);
  // A leftover of this process id (or anyone's file of that name) is
  // removed; the exclusive create then makes sure the file is new.
  std::string tmp = fmt::format("{}.tmp.{}", host, ::getpid());
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if anything, even a dangling link, has taken the name since the
  // unlink. The temporary file lies in the target's own directory because rename cannot cross file
  // systems.
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (f.fd < 0) return false;
  // The mode given to open is cut down by the umask, so fchmod sets the exact bits while the file
  // is still empty.
  bool ok = ::fchmod(f.fd, mode) == 0 && write_all(f.fd, data);
  // Saved at once, because the close and unlink below may overwrite errno before the caller reads
  // it.
  int err = errno;
  // Some file systems report a failed write only at close, so its result counts too. An earlier
  // error keeps precedence, as it is the cause.
  if (::close(f.fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // The descriptor is already closed, even if close reported an error; without this the destructor
  // would close the number again.
  f.fd = -1;
  if (!ok) {
    ::unlink(tmp.c_str());
    // write_all can fail on a zero-length write, which sets no errno, so EIO stands in when no
    // reason was recorded.
    return fail(err != 0 ? err : EIO);
  }
  // The rename swaps the name in one step: a reader opening the path gets the whole old file or
  // the whole new one. Processes that hold the old file open keep the old content.
  if (::rename(tmp.c_str(), host.c_str()) != 0) {
    err = errno;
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
  // The link count must be exactly 1, since a second name would let an append change a file that
  // is also reached from elsewhere. The owner is compared with the effective user, the identity
  // under which files are created.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return fail(EPERM);
  return true;
}

}  // namespace

// The next call through backend() reads the environment again and builds a new backend.
void reset_backend_for_tests() { backend_slot().reset(); }

bool sandboxed() { return backend().sandboxed(); }
const std::string& root() { return backend().root(); }
std::string host_path(std::string_view path) { return backend().host_path(path); }

std::optional<std::string> read_file(std::string_view path) {
  Fd f(::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string out;
  // A read that fails midway gives no value rather than the part already read; an empty file gives
  // an empty string, so the two can be told apart.
  if (!read_all(f.fd, out)) return std::nullopt;
  return out;
}

// Takes a path that is already a host path, so no mapping is applied to it a second time.
bool detail::replace_host_file(const std::string& host, std::string_view data, mode_t mode) {
  return replace_file(host, data, mode);
}

bool write_file(std::string_view path, std::string_view data, mode_t mode) {
  return replace_file(entry_path(path), data, mode);
}

// Appending cannot replace the file, so it is opened without following a
// link (and without blocking on a pipe) and written only when it is the
// program's own.
bool append_file(std::string_view path, std::string_view data, mode_t mode) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Fd f(-1);
  // Opening an existing file and creating a missing one are separate steps, so another process can
  // create or delete the name in between. ENOENT leads to the exclusive create, and EEXIST from
  // that leads back to the plain open; ten rounds bound the exchange. Other errors end the loop at
  // once.
  for (int attempt = 0; attempt < 10 && f.fd < 0; ++attempt) {
    f.fd = ::open(host.c_str(), kFlags);
    if (f.fd >= 0 || errno != ENOENT) break;
    f.fd = ::open(host.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0 || !own_plain_file(f.fd)) return false;
  // O_NONBLOCK was needed only to keep the open from hanging on a pipe. With the file known to be
  // a plain one, the flag is cleared and the other status flags, O_APPEND among them, are kept.
  int fl = ::fcntl(f.fd, F_GETFL);
  if (fl < 0 || ::fcntl(f.fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return false;
  // A file that existed with wider permissions is narrowed before anything
  // is written to it.
  if (::fchmod(f.fd, mode) != 0) return false;
  return write_all(f.fd, data);
}

bool write_file_atomic(std::string_view path, std::string_view data, mode_t mode) {
  return replace_file(entry_path(path), data, mode);
}

// Waits without limit until the exclusive lock is granted. The lock belongs to this open of the
// file, so a second FileLock on the same path waits even within one process. On failure fd_ stays
// negative and no lock is held. O_CLOEXEC keeps a started program from inheriting the descriptor
// and holding the lock on.
FileLock::FileLock(std::string_view path) {
  fd_ = ::open(host_path(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

// Closing the descriptor releases the lock. The file stays in place, so that later lockers meet on
// the same inode; deleting it could leave two holders with locks on different files.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Creates the file only if the name is free, and otherwise fails with EEXIST. Unlike replace_file
// it writes under the final name, so another process may see the file before its data is complete.
bool create_exclusive(std::string_view path, std::string_view data, mode_t mode) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  Fd f(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (f.fd < 0) return false;
  if (::fchmod(f.fd, mode) != 0 || !write_all(f.fd, data)) {
    // The half-written file is removed, or it would make every later exclusive create fail; errno
    // is saved first because unlink may change it.
    int err = errno;
    ::unlink(host.c_str());
    return fail(err);
  }
  return true;
}

bool exists(std::string_view path) {
  struct stat st {};
  // lstat looks at the name itself, so a link whose target is missing still counts as existing.
  return ::lstat(entry_path(path).c_str(), &st) == 0;
}

bool is_dir(std::string_view path) {
  struct stat st {};
  return ::stat(host_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(std::string_view path) {
  struct stat st {};
  return ::lstat(entry_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<mode_t> file_mode(std::string_view path) {
  struct stat st {};
  if (::stat(host_path(path).c_str(), &st) != 0) return std::nullopt;
  // Holds the file type bits as well as the permissions, and describes the target when the path is
  // a link.
  return st.st_mode;
}

std::optional<uid_t> file_owner(std::string_view path) {
  struct stat st {};
  // For a link this is the owner of the link, not of its target.
  if (::lstat(entry_path(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<off_t> file_size(std::string_view path) {
  struct stat st {};
  if (::stat(host_path(path).c_str(), &st) != 0) return std::nullopt;
  return st.st_size;
}

bool remove(std::string_view path) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  if (::unlink(host.c_str()) == 0) return true;
  // unlink refuses a directory with EISDIR on Linux and EPERM by POSIX. rmdir then removes it only
  // if it is empty; remove_tree handles full ones.
  if (errno == EISDIR || errno == EPERM) return ::rmdir(host.c_str()) == 0;
  return false;
}

namespace {
// Deletes depth first, since rmdir needs an empty directory. A name that is already gone counts as
// success. lstat makes a link inside the tree be unlinked as a link, so the directory it points to
// is not entered.
bool remove_tree_host(const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(host.c_str()) == 0;
  DIR* d = ::opendir(host.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    // The recursive call stands before "&& ok" so that it still runs after an earlier failure; the
    // other way round, the first failure would skip all remaining entries.
    ok = remove_tree_host(host + "/" + std::string(n)) && ok;
  }
  ::closedir(d);
  return ::rmdir(host.c_str()) == 0 && ok;
}
}  // namespace

bool remove_tree(std::string_view path) {
  std::string host = entry_path(path);
  return !host.empty() && remove_tree_host(host);
}

bool mkdir_p(std::string_view path, mode_t mode) {
  std::string host = host_path(path);
  if (host.empty()) return fail(ELOOP);
  // Each prefix that ends before a slash or at the end of the string is created in turn: "/a/b"
  // gives "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the empty prefix before the
  // leading slash. Directories that already exist keep their mode.
  for (size_t i = 1; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '/') {
      std::string part = host.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st {};
  // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
  // directory.
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool private_dir(std::string_view path, mode_t mode) {
  std::string host = entry_path(path);
  if (host.empty()) return fail(ELOOP);
  auto slash = path.rfind('/');
  // Parents are made with the ordinary 0755; only the last directory gets the private mode. For
  // "/x" the slash is at 0 and there is no parent to create.
  if (slash != std::string_view::npos && slash > 0 && !mkdir_p(path.substr(0, slash), 0755))
    return false;
  if (::mkdir(host.c_str(), mode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return false;
  // mkdir also accepts a name that already stood there, so it must prove to be a real directory,
  // not a link, and to belong to this user.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(EPERM);
  // Sets the exact mode on a directory that existed before, and restores bits the umask took from
  // a new one.
  return ::chmod(host.c_str(), mode) == 0;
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

std::optional<std::string> readlink(std::string_view path) {
  char buf[4096];
  ssize_t n = ::readlink(entry_path(path).c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  // readlink adds no terminating zero, so the length it returned is the only end marker.
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::vector<std::string>> list_dir(std::string_view path) {
  DIR* d = ::opendir(host_path(path).c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the walks built on this repeatable. The entries
  // "." and ".." are still in the list, so callers that descend must skip them.
  std::sort(names.begin(), names.end());
  return names;
}

bool write_kernel(std::string_view path, std::string_view value) {
  return backend().write_kernel(path, value);
}

int run(const std::vector<std::string>& argv, const RunOptions& opt) {
  if (argv.empty()) return -1;
  return backend().run(argv, opt);
}
int shell(std::string_view line, const RunOptions& opt) { return backend().shell(line, opt); }
pid_t pidof(std::string_view name) { return backend().pidof(name); }
int killall(std::string_view name, int sig) { return backend().killall(name, sig); }
bool kill(pid_t pid, int sig) { return backend().kill(pid, sig); }
pid_t getpid() { return ::getpid(); }
void log(std::string_view tag, std::string_view message) { backend().log(tag, message); }
void sleep_ms(long ms) { backend().sleep_ms(ms); }
time_t now() { return backend().now(); }
bool set_clock(time_t t) { return backend().set_clock(t); }
bool mount(std::string_view source, std::string_view target, std::string_view fstype,
           unsigned long flags, std::string_view data) {
  return backend().mount(source, target, fstype, flags, data);
}
bool umount(std::string_view target) { return backend().umount(target); }
bool mknod(std::string_view path, mode_t mode, dev_t dev) {
  return backend().mknod(path, mode, dev);
}
bool set_hostname(std::string_view name) { return backend().set_hostname(name); }
std::string resolve_ipv4(std::string_view name) {
  // 253 characters is the longest host name DNS allows in text form; longer or empty names get the
  // same empty answer without a lookup.
  if (name.empty() || name.size() > 253) return "";
  return backend().resolve_ipv4(name);
}
bool set_console_loglevel(int level) { return backend().set_console_loglevel(level); }
bool chdir(std::string_view path) { return backend().chdir(path); }
bool set_env(std::string_view name, std::string_view value) {
  // Replaces an existing value. The change is to this process's own environment, which
  // spawn_and_wait passes to the programs it starts. The views are copied because setenv needs
  // zero-terminated strings.
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool if_exists(std::string_view name) {
  // The name is checked before the backend sees it, as in the interface and bridge functions
  // below. A bad name gives the same kind of answer as a failure: false, an empty string or no
  // value.
  return detail::valid_ifname(name) && backend().if_exists(name);
}
std::vector<std::string> if_list() { return backend().if_list(); }
std::optional<unsigned> if_flags(std::string_view name) {
  if (!detail::valid_ifname(name)) return std::nullopt;
  return backend().if_flags(name);
}
bool if_set_flags(std::string_view name, unsigned flags) {
  return detail::valid_ifname(name) && backend().if_set_flags(name, flags);
}
std::string if_addr(std::string_view name) {
  return detail::valid_ifname(name) ? backend().if_addr(name) : std::string();
}
std::string if_netmask(std::string_view name) {
  return detail::valid_ifname(name) ? backend().if_netmask(name) : std::string();
}
bool if_set_addr(std::string_view name, std::string_view addr, std::string_view mask) {
  return detail::valid_ifname(name) && backend().if_set_addr(name, addr, mask);
}
std::string if_dstaddr(std::string_view name) {
  return detail::valid_ifname(name) ? backend().if_dstaddr(name) : std::string();
}

bool write_fifo(std::string_view path, std::string_view data) {
  std::string text(path);
  text += ' ';
  text += data;
  // Traced before the open, so the attempt is on record even when no reader has the pipe open.
  trace("fifo", text);
  // No O_CREAT: a missing pipe is not made into a file. O_NONBLOCK: the
  // open fails at once (ENXIO) when no daemon has the pipe open, instead
  // of waiting for one.
  Fd f(::open(host_path(path).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  // O_NOFOLLOW rules out a link but not a plain file at this path, so the type is checked on the
  // open descriptor before writing.
  if (::fstat(f.fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  return write_all(f.fd, data);
}
std::string if_hwaddr(std::string_view name) {
  return detail::valid_ifname(name) ? backend().if_hwaddr(name) : std::string();
}
bool if_set_hwaddr(std::string_view name, std::string_view mac) {
  return detail::valid_ifname(name) && backend().if_set_hwaddr(name, mac);
}
bool if_set_mtu(std::string_view name, int mtu) {
  return detail::valid_ifname(name) && backend().if_set_mtu(name, mtu);
}

bool br_add(std::string_view bridge) {
  return detail::valid_ifname(bridge) && backend().br_add(bridge);
}
bool br_del(std::string_view bridge) {
  return detail::valid_ifname(bridge) && backend().br_del(bridge);
}
bool br_add_port(std::string_view bridge, std::string_view port) {
  return detail::valid_ifname(bridge) && detail::valid_ifname(port) &&
         backend().br_add_port(bridge, port);
}
bool br_del_port(std::string_view bridge, std::string_view port) {
  return detail::valid_ifname(bridge) && detail::valid_ifname(port) &&
         backend().br_del_port(bridge, port);
}

void trace(std::string_view kind, std::string_view text) { backend().trace(kind, text); }

// Keeps one event on one line: a newline in the text becomes a backslash and the letter n, a
// carriage return a backslash and r. The reserved size is thus only a lower bound.
std::string trace_line(std::string_view kind, std::string_view text) {
  std::string out(kind);
  out.reserve(kind.size() + 1 + text.size());
  out += ' ';
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Makes a word that a shell reads back as exactly one argument. Words of harmless characters stay
// as they are; an empty word must become '' or it would vanish from the command line. Inside
// single quotes only the quote itself is special, so it closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view word) {
  static constexpr std::string_view safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!word.empty() && word.find_first_not_of(safe) == std::string_view::npos)
    return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Returns a view into the argument, which must outlive the result. A path that ends in a slash
// gives an empty name.
std::string_view base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_quoted(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& w : argv) {
    // An empty result reliably means the first word, because shell_quote turns even an empty word
    // into two quote characters. The words echo and "a b" give echo 'a b'.
    if (!out.empty()) out += ' ';
    out += shell_quote(w);
  }
  return out;
}

namespace detail {

// write may take only part of the data, so the view is advanced by what was accepted until nothing
// is left. On a descriptor that is still non-blocking, as in write_fifo, a full pipe ends it with
// false, and part of the data may already be written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends to what `out` already holds. On an error the part read so far stays there, so the caller
// must discard it.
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

bool valid_ifname(std::string_view name) {
  // 15 is the longest Linux interface name, the kernel's 16-byte field less its terminating zero.
  // The two dot names and the slash are refused because a name used as a path component would lead
  // to another directory.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast matters where char is signed: a byte such as 0xE9 would be negative and so below
    // 0x21, although it is no control character.
    return c == '/' || c == ' ' || c == ':' || static_cast<unsigned char>(c) < 0x21 ||
           c == 0x7f;
  });
}

std::string signal_name(int sig) {
  // Gives the name without its SIG prefix, TERM for 15; a number without a name is returned as
  // digits.
  const char* n = ::sigabbrev_np(sig);
  return n != nullptr ? std::string(n) : std::to_string(sig);
}

namespace {

// Parses ">path" / ">>path" into flags and path.
bool parse_redirect(const std::string& r, std::string& path, int& flags) {
  if (r.rfind(">>", 0) == 0) {
    path = r.substr(2);
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else if (r.rfind('>', 0) == 0) {
    path = r.substr(1);
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    path = r;
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  }
  while (!path.empty() && path.front() == ' ') path.erase(0, 1);
  return !path.empty();
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // Follows the shell convention, so a program ended by SIGKILL (9) reports 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

// Returns the program's exit status, or -1 when it could not be started, could not be waited for
// or ran out of time. Without a timeout both the reading and the waiting can last as long as the
// program does.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& argv,
                   const RunOptions& opt, const std::string& redirect_host) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn below;
  // the list needs its closing null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipefd[2] = {-1, -1};
  if (opt.output != nullptr) {
    // Close-on-exec keeps the original pipe descriptors out of the started program; the copies
    // made by dup2 do not carry the flag and stay open there.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    if (opt.output_errors) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  } else if (!redirect_host.empty()) {
    std::string path;
    int flags = 0;
    if (parse_redirect(redirect_host, path, flags)) {
      posix_spawn_file_actions_addopen(&fa, 1, path.c_str(), flags, 0644);
      // Must follow the open: the actions run in order, and this one copies the file just opened
      // as descriptor 1 to standard error.
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a timeout can end the command and its children.
  short attr_flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opt.timeout > 0) attr_flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, attr_flags);
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal mask and ignored signals survive exec, so the program starts with nothing
  // blocked and with SIGPIPE and SIGCHLD at their defaults, whatever this process has set for
  // itself.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &def);

  pid_t pid = -1;
  // A name with a slash is run as that path; one without is looked up in PATH. Both calls return
  // the error number itself, which is why the log line uses rc and not errno.
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), environ)
               : posix_spawnp(&pid, program.c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copy of the write end, or the read loop would never see the end of
  // the output.
  if (pipefd[1] >= 0) ::close(pipefd[1]);
  if (rc != 0) {
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    // Never silent: a command that cannot be started is logged.
    sys::log("service", fmt::format("cannot run {}: {}", program, std::strerror(rc)));
    return -1;
  }
  if (opt.pid_out != nullptr) *opt.pid_out = pid;
  // A background start returns here without collecting the child. When output is wanted the call
  // goes on to wait, even if opt.wait is false.
  if (!opt.wait && opt.output == nullptr) return 0;

  using clock = std::chrono::steady_clock;
  // One deadline covers reading and waiting together, so time spent on output is not granted again
  // to the wait for the exit.
  auto deadline = clock::now() + std::chrono::seconds(opt.timeout);
  if (pipefd[0] >= 0) {
    char buf[4096];
    for (;;) {
      int wait_ms = -1;
      if (opt.timeout > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // Less than a whole millisecond left is rounded down to 0 and ends the reading; the wait
        // loop below then decides about the timeout.
        if (left.count() <= 0) break;
        wait_ms = static_cast<int>(left.count());
      }
      pollfd p{pipefd[0], POLLIN, 0};
      int pr = ::poll(&p, 1, wait_ms);
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) break;
      ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that every holder of the write end has closed it, which includes children of
      // the program that inherited its output.
      if (n <= 0) break;
      opt.output->append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
  }
  int st = 0;
  if (opt.timeout <= 0) {
    while (::waitpid(pid, &st, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return decode_status(st);
  }
  for (;;) {
    pid_t w = ::waitpid(pid, &st, WNOHANG);
    if (w == pid) return decode_status(st);
    if (w < 0 && errno != EINTR) return -1;
    // The program leads its own group here, so the negative pid reaches its children as well. The
    // blocking waitpid that follows collects the killed process, which would otherwise remain as a
    // zombie.
    if (clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      sys::log("service", fmt::format("{} timed out after {} s", program, opt.timeout));
      return -1;
    }
    ::usleep(5000);
  }
}

}  // namespace detail
}  // namespace sys
