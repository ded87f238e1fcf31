/*
 * Builds a throwaway directory tree that stands for a router's file system, and runs the program
 * against it. Paths given by tests are router paths, prefixed with the sandbox root. Programs are
 * either spawned with QUENLIT_ROOT pointing at that root, their streams kept in files, or called
 * in-process while a guard object switches the same variable and resets the cached state. What a
 * run did is then read back from the trace file and the tree. The fixture board, parsed once from
 * text files in the source tree, can be laid into it.
 */
#include "tests/common/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/nvram.h"
#include "platform/system.h"
#include "tests/common/live.h"

extern char** environ;

namespace qntest {
namespace {

void mkdirs(const std::string& p) {
  // Creates each prefix that ends before a slash, then the whole path: for /a/b, first /a, then
  // /a/b. Levels that exist already just fail, and no result is checked, so a real failure shows
  // when something is written there.
  for (size_t i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
}

std::string slurp(const std::string& path) {
  // A file that cannot be opened gives "", the same as an empty one; callers that care test for
  // it.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Parents are created as needed. Unlinking first replaces a symbolic link instead of writing
// through it, and the final chmod gives the exact mode, whatever the umask took away at open.
void spit(const std::string& path, std::string_view content, mode_t mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos) mkdirs(path.substr(0, slash));
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("short write " + path);
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

}  // namespace

std::string host_file(const std::string& path) { return slurp(path); }

namespace {

// The fixture board as scripts/fixture-board describes it.
struct Board {
  std::string name;
  Lines ports, macs, pci, usb, loopbacks;
  // The image skeleton: kind, path and (file) source and mode or (link) target.
  std::vector<std::array<std::string, 4>> image;
};

const Board& board() {
  // Parsed on first use and shared by all sandboxes of the process; a throw leaves it
  // uninitialised, so the next call tries again.
  static const Board b = [] {
    Board out;
    std::string text = slurp(std::string(QN_SOURCE_DIR) + "/scripts/fixture-board");
    if (text.empty()) throw std::runtime_error("scripts/fixture-board cannot be read");
    for (const auto& l : lines(text)) {
      if (l.empty() || l[0] == '#') continue;
      auto sp = l.find(' ');
      std::string kind = l.substr(0, sp);
      // Spaces between the kind and the rest are skipped, so the columns may be aligned; a line
      // holding just a kind gets an empty rest.
      std::string rest = sp == std::string::npos ? "" : l.substr(l.find_first_not_of(' ', sp));
      std::istringstream in(rest);
      if (kind == "name") {
        out.name = rest;
      } else if (kind == "port") {
        std::string name, mac;
        in >> name >> mac;
        out.ports.push_back(name);
        out.macs.push_back(mac);
      } else if (kind == "loopback") {
        out.loopbacks.push_back(rest);
      } else if (kind == "pci") {
        std::string line;
        // Any run of blanks between fields becomes one tab: "a  b c" is stored as a, tab, b, tab,
        // c.
        for (std::string f; in >> f;) line += (line.empty() ? "" : "\t") + f;
        out.pci.push_back(line);
      } else if (kind == "usb") {
        out.usb.push_back(rest);
      }
    }
    // The image skeleton, as `make install` lays it out.
    text = slurp(std::string(QN_SOURCE_DIR) + "/scripts/image-skeleton");
    if (text.empty()) throw std::runtime_error("scripts/image-skeleton cannot be read");
    for (const auto& l : lines(text)) {
      std::istringstream in(l);
      std::string kind, path, a, b;
      in >> kind >> path >> a >> b;
      // Fields absent from the line stay empty, as the last two do for a dir. Lines of other
      // kinds, comments among them, are passed over.
      if (kind == "dir" || kind == "file" || kind == "link") out.image.push_back({kind, path, a, b});
    }
    return out;
  }();
  return b;
}

}  // namespace

const Lines& board_ports() { return board().ports; }
const Lines& board_macs() { return board().macs; }

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in this string, which then becomes
  // the root.
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qnsb.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  for (const char* d : {"/tmp", "/proc-table", "/sys/class/net", "/bin", "/etc", "/proc/sys"})
    mkdirs(root_ + d);
}

Sandbox::~Sandbox() {
  if (std::getenv("QN_KEEP_SANDBOX") != nullptr) return;
  // A background commit of the last run may still be writing its flash
  // copy: try again briefly rather than leave a half-removed root.
  std::string cmd = "rm -rf '" + root_ + "' '" + root_ + ".io' 2>/dev/null";
  // rm fails when a file appears in a directory it is emptying. Up to 20 tries with 50 ms after
  // each failure add about one second at most.
  for (int i = 0; i < 20 && std::system(cmd.c_str()) != 0; ++i) ::usleep(50000);
}

std::string Sandbox::path(std::string_view router_path) const {
  return root_ + std::string(router_path);
}

pid_t Sandbox::start(const std::string& argv0, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& in_path,
                     const std::string& out_path, const std::string& err_path) const {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    std::string key(kv.substr(0, kv.find('=')));
    // Inherited variables that the caller sets are left out, so its values win, and a root set by
    // an enclosing InProcess does not reach the child.
    if (key == "QUENLIT_ROOT" || env.count(key) != 0) continue;
    envs.emplace_back(kv);
  }
  envs.push_back("QUENLIT_ROOT=" + root_);
  for (const auto& [k, v] : env) envs.push_back(k + "=" += v);
  std::vector<char*> envp;
  envp.reserve(envs.size() + 1);
  // The pointers lead into the strings of `envs`, so they are taken only once it has stopped
  // growing; a reallocation would leave them dangling.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> words = {argv0};
  words.insert(words.end(), args.begin(), args.end());
  // A bare name is looked up in the build directory. A name with a slash cannot be, so the service
  // binary is started and still sees the given name as argument 0.
  std::string prog = std::string(QN_BUILD_DIR) + "/" +
                     (argv0.find('/') == std::string::npos ? argv0 : "service");
  // Falls back to the service binary when there is no executable of that name; argument 0 again
  // carries the name.
  if (::access(prog.c_str(), X_OK) != 0) prog = QN_SERVICE_BIN;
  // Under emulation this also puts words in front, so it must come before the argv pointers are
  // collected.
  prog = spawnable(prog, words);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno; any failure becomes pid -1, which
  // run() checks.
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Sandbox::wait(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A signal is reported the way shells do it: SIGTERM, 15, gives 143.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Result Sandbox::run(const std::string& argv0, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    const std::string& input) const {
  // The stream files lie beside the root, not in it, so they never appear in the router's tree.
  // The destructor removes both.
  std::string scratch = root_ + ".io";
  mkdirs(scratch);
  std::string in_path = scratch + "/in", out_path = scratch + "/out", err_path = scratch + "/err";
  spit(in_path, input, 0600);
  Result r;
  pid_t pid = start(argv0, args, env, in_path, out_path, err_path);
  if (pid < 0) return r;
  r.status = wait(pid);
  // Files rather than pipes: a large output cannot block the program, and a background process
  // that keeps them open does not delay the return.
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

// In-process: hundreds of settings per test would otherwise each start the
// nvram program, which under the sanitizers is most of a suite's time. The
// command itself is tested on its own.
void Sandbox::set(const std::string& key, const std::string& value) const { set_all({{key, value}}); }

std::string Sandbox::get(const std::string& key) const {
  std::string v = nvram({"get", key}).out;
  // Takes off just the one newline that ends the output; a newline belonging to the value itself
  // stays.
  if (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

std::string Sandbox::trace() const { return slurp(root_ + "/trace"); }

std::vector<std::string> Sandbox::trace_lines(std::initializer_list<std::string_view> kinds) const {
  std::vector<std::string> out;
  for (auto& l : lines(trace())) {
    if (kinds.size() == 0) {
      out.push_back(l);
      continue;
    }
    for (auto k : kinds) {
      // The space after the kind must match too, so "exec" does not pick up a line starting
      // "execute ". The length test comes first and keeps the index in range.
      if (l.size() > k.size() && l.compare(0, k.size(), k) == 0 && l[k.size()] == ' ') {
        out.push_back(l);
        break;
      }
    }
  }
  return out;
}

void Sandbox::clear_trace() const { ::unlink((root_ + "/trace").c_str()); }

std::string Sandbox::read(std::string_view router_path) const { return slurp(path(router_path)); }

bool Sandbox::exists(std::string_view router_path) const {
  struct stat st {};
  // lstat does not follow links, so a link whose target does not exist still counts as present.
  return ::lstat(path(router_path).c_str(), &st) == 0;
}

mode_t Sandbox::mode(std::string_view router_path) const {
  struct stat st {};
  // Unlike exists(), this follows links; 0 means that the path could not be examined.
  if (::stat(path(router_path).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void Sandbox::write(std::string_view router_path, std::string_view content, mode_t mode) const {
  spit(path(router_path), content, mode);
}

void Sandbox::set_all(const Settings& settings) const {
  // The guard has to live until the end of the function, so that both the store and the error text
  // belong to this sandbox.
  InProcess in{*this};
  if (nvram_set_all(settings) != 0) throw std::runtime_error("nvram_set_all: " + nvram_error());
}

void Sandbox::load_defaults(Factory how) const {
  // Two routes to the defaults: reset starts the service as a process and checks its status, while
  // the other calls the loader in this process, which saves a spawn.
  if (how == Factory::reset) {
    Result r = service({"restore_defaults", "start"});
    if (r.status != 0) throw std::runtime_error("restore_defaults: " + r.err);
    return;
  }
  InProcess in{*this};
  ::load_defaults();
}

void Sandbox::add_board() const {
  const Board& b = board();
  std::string ports, pci, usb;
  for (size_t i = 0; i < b.ports.size(); ++i) {
    add_iface(b.ports[i], b.macs[i]);
    ports += (i == 0 ? "" : " ") + b.ports[i];
  }
  for (const auto& lo : b.loopbacks) {
    add_iface(lo, "00:00:00:00:00:00");
    // add_iface has just written the values of an ordinary interface; these two writes replace
    // them, so they must follow it.
    write("/sys/class/net/" + lo + "/flags", "0x8\n");
    write("/sys/class/net/" + lo + "/mtu", "65536\n");
  }
  for (const auto& l : b.pci) pci += l + "\n";
  for (const auto& l : b.usb) usb += l + "\n";
  write("/etc/board", "# fixture board of the virtual router\nname=" + b.name + "\nports=" + ports + "\n");
  write("/proc/bus/pci/devices", pci);
  write("/proc/bus/usb/devices", usb);
  for (const auto& [kind, p, a, m] : b.image) {
    if (kind == "dir") {
      mkdirs(path(p));
    } else if (kind == "file") {
      // The mode column is read in base 8: "755" becomes 0755.
      write(p, slurp(std::string(QN_SOURCE_DIR) + "/" + a),
            static_cast<mode_t>(std::stoul(m, nullptr, 8)));
    } else {
      mkdirs(path(p.substr(0, p.rfind('/'))));
      ::unlink(path(p).c_str());
      // symlink refuses an existing path, hence the unlink before it. The target is stored as
      // given, without the sandbox root.
      if (::symlink(a.c_str(), path(p).c_str()) != 0) throw std::runtime_error("cannot link " + p);
    }
  }
}

void Sandbox::add_iface(const std::string& name, const std::string& mac) const {
  std::string d = "/sys/class/net/" + name;
  mkdirs(path(d));
  write(d + "/flags", "0x1002\n");
  write(d + "/mtu", "1500\n");
  // Without a mac there is no address file at all, rather than an empty one.
  if (!mac.empty()) write(d + "/address", mac + "\n");
}

void Sandbox::add_process(const std::string& name, int pid, bool ignore_term) const {
  // One file per process, named after it: the pid on the first line and, if asked for, "ignore
  // TERM" on the second. process_running() only looks whether the file exists.
  write("/proc-table/" + name, std::to_string(pid) + "\n" + (ignore_term ? "ignore TERM\n" : ""));
}

bool Sandbox::process_running(const std::string& name) const {
  return exists("/proc-table/" + name);
}

void Sandbox::end_processes() const {
  std::string dir = root_ + "/proc-table";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      // The "routes" entry shares the directory but is not cleared with the processes.
      if (n != "." && n != ".." && n != "routes") ::unlink((dir + "/" + n).c_str());
    }
    ::closedir(d);
  }
}

void Sandbox::add_fake(const std::string& name, const std::string& script) const {
  write("/bin/" + name, "#!/bin/sh\n" + script, 0755);
}

void Sandbox::set_clock(long long epoch) const {
  write("/fixture/clock", std::to_string(epoch) + "\n");
}

InProcess::InProcess(const Sandbox& sb) {
  // Nested use (a helper called inside a test's own InProcess) gives the
  // outer one its root back.
  if (const char* r = std::getenv("QUENLIT_ROOT")) previous_ = r;
  ::setenv("QUENLIT_ROOT", sb.root().c_str(), 1);
  // The resets follow the change of the variable, so that state set up from here on belongs to the
  // new root.
  sys::reset_backend_for_tests();
  nvram_reset_for_tests();
}

InProcess::~InProcess() {
  // The settings are dropped while the variable and the backend still point at this sandbox; the
  // backend follows once the variable is restored.
  nvram_reset_for_tests();
  // A variable that was unset before is unset again, not left as an empty string.
  if (previous_)
    ::setenv("QUENLIT_ROOT", previous_->c_str(), 1);
  else
    ::unsetenv("QUENLIT_ROOT");
  sys::reset_backend_for_tests();
}

}  // namespace qntest
