// The one seam between the service controller and the operating system.
//
// Every file, command, process, signal, mount, clock, kernel-log and
// interface effect goes through these functions. Two backends sit behind
// them: the live one acts on the real system, the sandbox one (chosen when
// QUENLIT_ROOT names a directory) acts on a directory tree and records each
// effect as one line of $QUENLIT_ROOT/trace. Code outside platform/ never
// calls the C library for any of these effects.
//
// Paths given to these functions are router paths ("/tmp/.ipt"); the
// backend maps them. Command arguments are passed through unmapped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// True when the sandbox backend is in use. The backend is chosen on the
// first call of any function here: QUENLIT_ROOT unset is the live system,
// a directory the sandbox; set but empty, the process says so on standard
// error and exits with status 1 before any effect.
bool sandboxed();
// The sandbox root ("" in the live backend).
const std::string& root();
// Where a router path lives on this host. In the sandbox the path is taken
// under the root as in a chroot: ".." stops at the root, and a symbolic
// link on the way is followed as the router would follow it, an absolute
// target taken under the root too. "" when it cannot be resolved (a loop).
std::string host_path(std::string_view path);

// ---- files -------------------------------------------------------------
std::optional<std::string> read_file(std::string_view path);
// No file is ever written through a symbolic link or into a file another
// user owns or holds open (a local user may pre-create any name in /tmp).
//
// write_file and write_file_atomic create a new file beside `path`
// (exclusively, no link followed) with `mode` before any byte is written,
// so a file that will hold secrets is never readable by others, not even
// briefly, and rename it into place: readers see the old or the new
// content, never a part, and whatever stood at `path` is replaced.
bool write_file(std::string_view path, std::string_view data, mode_t mode = 0644);
bool write_file_atomic(std::string_view path, std::string_view data, mode_t mode = 0644);
// Opens `path` without following a link, creating it with `mode` when it
// does not exist, and appends only when it is a plain file of this
// program's own (false, errno EPERM, otherwise). The mode is narrowed to
// `mode` before anything is written.
bool append_file(std::string_view path, std::string_view data, mode_t mode = 0644);
// Creates the file only when nothing of that name exists, not even a link
// (one atomic step, so of several processes racing for it exactly one
// succeeds), then writes. False when it exists already or cannot be
// created.
bool create_exclusive(std::string_view path, std::string_view data, mode_t mode = 0644);
bool exists(std::string_view path);
bool is_dir(std::string_view path);
bool is_link(std::string_view path);
// Mode bits of the file (follows links), nullopt when it cannot be examined.
std::optional<mode_t> file_mode(std::string_view path);
// Owner of the file (the entry itself, a link not followed).
std::optional<uid_t> file_owner(std::string_view path);
bool remove(std::string_view path);          // a file or an empty directory
// rm -rf, never through a link, not even one swapped in while it runs.
bool remove_tree(std::string_view path);
bool mkdir_p(std::string_view path, mode_t mode = 0755);
// A run-time directory of the program (every one under /tmp and /var comes
// from here): created with exactly `mode` when it does not exist. Another
// user may create any name in /tmp first, so whatever else stands there (a
// link, a file, another user's directory, or one of ours that others could
// write into) was not made by this program: it is removed, with a log
// line, and the directory made afresh. One of the program's own is kept
// and set to `mode`. The directories on the way must be the program's own
// (a missing one is made 0755); false (errno EPERM) when one is not.
// With kKeepMode an existing one of its own keeps its mode (a directory the
// boot shares with daemons, /var/tmp sticky and open to all).
enum DirMode { kSetMode, kKeepMode };
bool private_dir(std::string_view path, mode_t mode = 0700, DirMode how = kSetMode);
// A file the program runs (a hook, a generated script, a link to a
// daemon) or believes (a route list, a state marker) must be one it made:
// a plain file of its own with one name that nobody else may write, in a
// directory nobody else may write into or that is sticky (in /tmp nobody
// replaces or changes what is not theirs). Anything else at the name is
// removed, with a log line, and the answer is false.
bool trusted_file(std::string_view path);
// The file's content when trusted_file would hold (checked on the open
// file itself); nullopt, and anything else at the name removed, otherwise.
std::optional<std::string> read_trusted(std::string_view path);
// Never follows a link in the last component (fails on a link).
bool chmod(std::string_view path, mode_t mode);
bool rename(std::string_view from, std::string_view to);
// Creates the link `link` pointing at `target` (target is stored as given).
bool symlink(std::string_view target, std::string_view link);
std::optional<std::string> readlink(std::string_view path);
// Makes `link` a link of the program's own to `target` (a daemon or event
// script run under that name): one that already is stays; anything else
// there is replaced in one step (another user's, with a log line).
bool place_link(std::string_view target, std::string_view link);
// Entry names of a directory, sorted in ascending byte order, "." and ".."
// included; nullopt when the directory cannot be opened.
std::optional<std::vector<std::string>> list_dir(std::string_view path);

// An exclusive lock on a file (created owner-only when missing; anything
// at the name that is not a plain file of the program's own is removed
// first, so a planted file held by someone else blocks nobody) held for
// the object's lifetime. Another process asking for the same lock waits
// until it is released; the kernel releases it when the holder ends, even
// by a crash, so a dead holder never blocks the next one.
class FileLock {
 public:
  explicit FileLock(std::string_view path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Kernel files under /proc and /sys. Traced as "write <path> <value>".
bool write_kernel(std::string_view path, std::string_view value);

// ---- commands ----------------------------------------------------------
struct RunOptions {
  // Where standard output and error go: nullptr keeps the caller's;
  // ">/dev/null" style targets (">path", ">>path") redirect both.
  const char* redirect = nullptr;
  int timeout = 0;             // seconds; 0 waits without bound
  bool wait = true;            // false: launch and return 0 at once
  pid_t* pid_out = nullptr;    // receives the child's id when started
  std::string* output = nullptr;  // captures standard output when set
  // Given to the command on its standard input when set (a text that must
  // not depend on a file in a /tmp that may be full). It is written whole
  // before any output is read: keep it within a pipe's 64 KiB.
  const std::string* input = nullptr;
  bool output_errors = false;     // with output: standard error captured too
  bool trace_silent = false;   // do not record (for internal helpers)
  // Above 0: the argument of that index is a password that a daemon takes
  // on its command line; the trace shows it as "<hidden>".
  std::size_t secret_arg = 0;
  // A daemon launch: a launcher that exits with an error, at once or
  // while it is waited for, is logged under the program's name with its
  // exit status and the first line it wrote on standard error (without a
  // redirect; its standard error still reaches ours).
  bool launch = false;
};
// Runs argv[0] (looked up in PATH) with the arguments. Returns the exit
// status, 128+signal when it was killed, -1 when it could not be started
// (reported in the system log), or when the timeout ended it.
int run(const std::vector<std::string>& argv, const RunOptions& opt = {});
// Gives a line to /bin/sh -c. Same results as run().
int shell(std::string_view line, const RunOptions& opt = {});

// ---- processes and signals ---------------------------------------------
// A process id above 0 of a running process of that name, or -1.
pid_t pidof(std::string_view name);
// True when `pid` is a running process of that name, found as pidof finds
// it, and not this one. A number read from a pid file names the daemon
// only after this test: the file may be stale and the number another
// program's by now.
bool runs_as(pid_t pid, std::string_view name);
// Signals every process of that name; returns how many were signalled.
int killall(std::string_view name, int sig);
bool kill(pid_t pid, int sig);
pid_t getpid();

// ---- logging -----------------------------------------------------------
void log(std::string_view tag, std::string_view message);

// ---- time --------------------------------------------------------------
void sleep_ms(long ms);
// Waits up to `ms` for the process to end, and returns as soon as it has
// (a process that is gone, or a zombie, has ended): a stop that checks
// every 100 ms need not wait out the 100 ms after its daemon is gone. The
// sandbox records it as the sleep it bounds.
void wait_exit(pid_t pid, long ms);
time_t now();
bool set_clock(time_t t);

// ---- system state ------------------------------------------------------
bool mount(std::string_view source, std::string_view target, std::string_view fstype,
           unsigned long flags, std::string_view data);
bool umount(std::string_view target);
bool mknod(std::string_view path, mode_t mode, dev_t dev);
bool set_hostname(std::string_view name);
// The first IPv4 address of a host name, dotted; "" when it does not
// resolve. The sandbox answers from $QUENLIT_ROOT/fixture/hosts ("address
// name" lines) and records a `resolve` line.
std::string resolve_ipv4(std::string_view name);
bool set_console_loglevel(int level);
// Working directory of this process, which the commands it starts inherit.
bool chdir(std::string_view path);
// An environment variable of this process, which the commands it starts
// inherit (both backends: the sandbox's fakes see it too).
bool set_env(std::string_view name, std::string_view value);

// ---- interfaces --------------------------------------------------------
// Flag values as in <net/if.h>.
inline constexpr unsigned IFUP = 0x1;
inline constexpr unsigned IFF_UP_BCAST_RUN_MCAST = 0x1043;
bool if_exists(std::string_view name);
// Names of all interfaces, sorted.
std::vector<std::string> if_list();
std::optional<unsigned> if_flags(std::string_view name);
bool if_set_flags(std::string_view name, unsigned flags);
// Address and mask as dotted quads; "" when none. `name` may also be an
// address label of the interface ("eth1:0").
std::string if_addr(std::string_view name);
std::string if_netmask(std::string_view name);
bool if_set_addr(std::string_view name, std::string_view addr, std::string_view mask);
// The peer address of a point-to-point interface (a PPP link), dotted; ""
// when it has none.
std::string if_dstaddr(std::string_view name);
// MAC address as "xx:xx:xx:xx:xx:xx" (lower case), "" when unknown.
std::string if_hwaddr(std::string_view name);
bool if_set_hwaddr(std::string_view name, std::string_view mac);
bool if_set_mtu(std::string_view name, int mtu);
// A peer daemon's own change to the kernel's network state (pppd making
// its ppp unit and giving it the link's addresses), as one of the modelled
// commands (ifconfig, ip link/addr/route ...): the sandbox's stand-ins of
// those daemons change the modelled kernel through the same operations as
// the router's commands, so the kernel's refusals hold for them too. Not
// traced as the router's command (the daemon, not this program, did it);
// a refusal is. Sandbox only: the live backend refuses (status 1), since
// there the real daemon does it. Returns the command's status (-1: not a
// modelled command).
int peer_net_command(const std::vector<std::string>& argv);

// ---- control pipes -----------------------------------------------------
// Writes a request into a daemon's control pipe (a FIFO). The pipe is never
// created and never waited on: false at once when nothing of that name is a
// FIFO, or no daemon reads it. Traced as "fifo <path> <data>".
bool write_fifo(std::string_view path, std::string_view data);

// ---- bridges -----------------------------------------------------------
// Creating and deleting a bridge device and attaching and detaching its
// ports. A bridge shows as /sys/class/net/<br>/bridge/ and its ports as
// /sys/class/net/<br>/brif/<port>; its settings (STP, timers, priorities)
// are written there with write_kernel.
bool br_add(std::string_view bridge);
bool br_del(std::string_view bridge);
bool br_add_port(std::string_view bridge, std::string_view port);
bool br_del_port(std::string_view bridge, std::string_view port);

// ---- helpers shared by both backends -----------------------------------
// POSIX single-quoting: the word unchanged when it consists only of
// A-Za-z0-9 and _@%+=:,./- and is not empty, otherwise in single quotes
// with each ' written as '\''. The one quoting helper for shell lines.
std::string shell_quote(std::string_view word);
// The last component of a path: "udhcpc" for "/tmp/udhcpc", the path
// itself when it holds no '/'.
std::string_view base_name(std::string_view path);
// The argument vector as one line of quoted words.
std::string join_quoted(const std::vector<std::string>& argv);

// Appends one line to the sandbox trace (no-op in the live backend). Kinds
// other than the fixed ones are documented in docs/sandbox.md.
void trace(std::string_view kind, std::string_view text);
// The trace line for that kind and text, without its newline: "<kind>
// <text>" with a line break written \n and a carriage return \r, so one
// effect is always one line.
std::string trace_line(std::string_view kind, std::string_view text);

// For tests, and for the preview's plan, which reads two sandboxes in
// turn: forget the backend choice so that a changed QUENLIT_ROOT is seen.
// Not used by the program itself.
void reset_backend_for_tests();

}  // namespace sys
