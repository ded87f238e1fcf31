// The settings store on LMDB.
//
// The live store is one LMDB environment under /tmp/nvram shared by every
// process. Three named databases: "settings" (key -> value), "states" (the
// dependency records, one per watched list) and "meta" (the byte counter
// for the capacity and the "loaded" flag that makes the first process after
// a boot import the flash copy exactly once).
//
// Each process keeps one read-only transaction object and its reader slot;
// every read operation renews it (taking the latest committed snapshot, so
// it sees every commit of every process at once) and resets it when done.
#include "platform/nvram.h"

#include <dirent.h>
#include <fcntl.h>
#include <lmdb.h>
#include <pthread.h>
#include <sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "platform/fdio.h"
#include "platform/shutils.h"
#include "platform/system.h"

namespace {

constexpr std::size_t kCapacity = QN_NVRAM_SPACE;
constexpr char kTag[] = "nvram";

// Flash copy: magic, payload length (64-bit little endian), SHA-256 of the
// payload, payload ("key=value\0" per setting, sorted by key).
constexpr char kMagic[8] = {'Q', 'N', 'N', 'V', 'R', 'A', 'M', '1'};
constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 8 + kDigestSize;

// Reader slots: one is held only while a process reads (see reader()), so
// this bounds the processes reading at the very same moment, far above
// what a router runs.
constexpr unsigned kMaxReaders = 1022;
// LMDB's lock file: a header and 64 bytes per reader slot (more room
// means more slots, never fewer).
constexpr off_t kLockFileBytes = off_t{kMaxReaders + 2} * 64 + 8192;

constexpr std::string_view kMetaBytes = "bytes";
constexpr std::string_view kMetaLoaded = "loaded";

// Returned by a write body to abort without an LMDB error (refused write).
constexpr int kRefused = -1;

struct Store {
  MDB_env* env = nullptr;
  MDB_dbi settings = 0;
  MDB_dbi states = 0;
  MDB_dbi meta = 0;
  MDB_txn* rtxn = nullptr;  // reused read-only transaction
  bool rtxn_live = false;   // holds a snapshot (not reset)
};

Store g;
std::string g_error;
bool g_atfork = false;
bool g_read_failed = false;

// A forked child must not touch its parent's environment: closing it would
// clear the parent's reader slots (they carry the parent's pid). The child
// drops the handle unclosed and opens its own on first use.
void forget_after_fork() {
  // Kept reachable: the handles are the parent's, not leaked memory.
  static std::vector<Store> parents;
  if (g.env) parents.push_back(g);
  g = Store{};
}

MDB_val val(std::string_view s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}
std::string_view view(const MDB_val& v) {
  return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
}

bool g_failing = false;  // the store's own trouble is being logged
// Environments opened by this process: a commit count is only comparable
// within one of them (a store made afresh, or another one, starts again).
std::uint64_t g_opened = 0;

void fail(std::string msg) {
  g_error = std::move(msg);
  g_failing = true;
  sys::log(kTag, std::string(g_error));
  g_failing = false;
}

std::size_t pair_size(std::size_t key, std::size_t value) { return key + 1 + value + 1; }

std::string g_dir;  // host path of the open store

// LMDB reports a short write as EIO; on a full file system that is what
// it is.
bool no_space(const std::string& dir) {
  struct statvfs v {};
  return !dir.empty() && ::statvfs(dir.c_str(), &v) == 0 && v.f_bavail == 0;
}

std::string store_error(int rc) {
  if (rc == ENOSPC || (rc == EIO && no_space(g_dir))) return std::strerror(ENOSPC);
  return mdb_strerror(rc);
}

bool mkdirs(const std::string& host, mode_t last_mode) {
  std::size_t pos = 1;
  while (true) {
    std::size_t slash = host.find('/', pos);
    std::string part = host.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), slash == std::string::npos ? last_mode : 0755) != 0 &&
        errno != EEXIST)
      return false;
    if (slash == std::string::npos) return true;
    pos = slash + 1;
  }
}

std::string dirname_of(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : p.substr(0, slash);
}

// ---- meta helpers --------------------------------------------------------

std::uint64_t get_bytes(MDB_txn* t) {
  MDB_val k = val(kMetaBytes), v;
  std::uint64_t n = 0;
  if (mdb_get(t, g.meta, &k, &v) == 0 && v.mv_size == sizeof n) std::memcpy(&n, v.mv_data, sizeof n);
  return n;
}

int put_bytes(MDB_txn* t, std::uint64_t n) {
  MDB_val k = val(kMetaBytes), v{sizeof n, &n};
  return mdb_put(t, g.meta, &k, &v, 0);
}

// ---- flash copy ----------------------------------------------------------

// libmd: a digest is all the store needs, not a TLS library.
bool sha256(std::string_view data, unsigned char out[kDigestSize]) {
  static_assert(SHA256_DIGEST_LENGTH == kDigestSize);
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  SHA256Final(out, &ctx);
  return true;
}

std::string encode_flash(const std::vector<std::pair<std::string, std::string>>& all) {
  std::string payload;
  for (const auto& [k, v] : all) {
    payload += k;
    payload += '=';
    payload += v;
    payload += '\0';
  }
  std::string out(kMagic, sizeof kMagic);
  std::uint64_t len = payload.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((len >> (8 * i)) & 0xff);
  unsigned char digest[kDigestSize];
  if (!sha256(payload, digest)) return {};
  out.append(reinterpret_cast<const char*>(digest), kDigestSize);
  out += payload;
  return out;
}

bool read_whole(const std::string& host, std::string& out, int& err) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  out.clear();
  bool ok = sys::detail::read_all(fd, out);
  if (!ok) err = errno;
  ::close(fd);
  return ok;
}

NvramFlashCopy decode_flash(std::string_view file) {
  NvramFlashCopy c;
  c.present = true;
  if (file.size() < kHeaderSize) {
    c.error = fmt::format("truncated ({} bytes, header needs {})", file.size(), kHeaderSize);
    return c;
  }
  if (std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    c.error = "bad magic";
    return c;
  }
  std::uint64_t len = 0;
  for (int i = 0; i < 8; ++i)
    len |= static_cast<std::uint64_t>(static_cast<unsigned char>(file[sizeof kMagic + i])) << (8 * i);
  if (len != file.size() - kHeaderSize) {
    c.error = fmt::format("length mismatch (header says {} bytes, file holds {})", len,
                          file.size() - kHeaderSize);
    return c;
  }
  std::string_view payload = file.substr(kHeaderSize);
  unsigned char digest[kDigestSize];
  if (!sha256(payload, digest)) {
    c.error = "cannot compute SHA-256";
    return c;
  }
  if (std::memcmp(digest, file.data() + sizeof kMagic + 8, kDigestSize) != 0) {
    c.error = "checksum mismatch";
    return c;
  }
  // Records "key=value", each ended by a NUL: what follows the last NUL
  // is a record without its end, or nothing.
  auto records = split(payload, std::string_view("\0", 1));
  bool ok = records.back().empty();
  records.pop_back();
  for (std::string_view r : records) {
    std::size_t eq = r.find('=');
    ok = ok && eq != std::string_view::npos && nvram_valid_key(r.substr(0, eq));
    if (!ok) break;
    c.settings.emplace_back(r.substr(0, eq), r.substr(eq + 1));
  }
  if (!ok) {
    c.error = "malformed record";
    c.settings.clear();
    return c;
  }
  c.valid = true;
  return c;
}

// Imports the flash copy into a fresh store, inside the caller's write txn.
int load_flash(MDB_txn* t) {
  NvramFlashCopy c = nvram_flash_read();
  if (!c.present) return 0;
  if (!c.valid) {
    std::string msg = fmt::format("flash copy {} is damaged: {}; starting with an empty store",
                                  NVRAM_FLASH_FILE, c.error);
    sys::log(kTag, msg);
    std::fprintf(stderr, "nvram: %s\n", msg.c_str());
    return 0;
  }
  std::uint64_t bytes = 0;
  for (const auto& [k, v] : c.settings) {
    MDB_val mk = val(k), mv = val(v);
    if (int rc = mdb_put(t, g.settings, &mk, &mv, 0)) return rc;
    bytes += pair_size(k.size(), v.size());
  }
  if (int rc = put_bytes(t, bytes)) return rc;
  if (bytes > kCapacity)
    sys::log(kTag, fmt::format("flash copy holds {} bytes, more than the capacity of {}", bytes,
                               kCapacity));
  sys::log(kTag, fmt::format("loaded {} settings from flash", c.settings.size()));
  return 0;
}

// ---- environment ---------------------------------------------------------

void close_store() {
  if (g.rtxn) mdb_txn_abort(g.rtxn);
  if (g.env) mdb_env_close(g.env);
  g = Store{};
}

bool open_dbis(MDB_txn* t, unsigned flags) {
  return mdb_dbi_open(t, "settings", flags, &g.settings) == 0 &&
         mdb_dbi_open(t, "states", flags, &g.states) == 0 &&
         mdb_dbi_open(t, "meta", flags, &g.meta) == 0;
}

bool open_store() {
  if (g.env) return true;
  if (!g_atfork) {
    pthread_atfork(nullptr, nullptr, forget_after_fork);
    g_atfork = true;
  }
  // Every password of the router goes in: a directory of another user (or
  // a link to one) would hand them over.
  if (!sys::private_dir(NVRAM_RAM_DIR, 0700)) {
    if (errno == EPERM)
      fail(fmt::format("cannot use {}: not a directory of this program's own", NVRAM_RAM_DIR));
    else
      fail(fmt::format("cannot create the store: {}", std::strerror(errno)));
    return false;
  }
  std::string dir = sys::host_path(NVRAM_RAM_DIR);
  // LMDB writes its lock file through a shared map: a page the file system
  // cannot provide kills the process (SIGBUS) on the first write into it.
  // The whole file is allocated first, so a full /tmp is a plain error.
  std::string lock = dir + "/lock.mdb";
  // Allocated whole by an earlier run (every run but the first after a
  // boot): nothing to do.
  struct stat lst {};
  const bool allocated = ::lstat(lock.c_str(), &lst) == 0 && S_ISREG(lst.st_mode) &&
                         lst.st_size >= kLockFileBytes;
  if (!allocated) {
    int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = lfd < 0 ? errno : 0;
    struct stat st {};
    // Only a file still short of its size: the call never writes into a
    // table in use. A file system without the call (ramfs) provides its
    // pages on demand and is never full.
    if (lfd >= 0 && ::fstat(lfd, &st) == 0 && st.st_size < kLockFileBytes &&
        ::fallocate(lfd, 0, 0, kLockFileBytes) != 0 && errno != EOPNOTSUPP)
      err = errno;
    if (lfd >= 0) ::close(lfd);
    if (err != 0) {
      fail(fmt::format("cannot create the store: {}", std::strerror(err)));
      return false;
    }
  }
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, 4);
  if (rc == 0) rc = mdb_env_set_maxreaders(env, kMaxReaders);
  // Far above the capacity: copy-on-write pages and snapshots still held by
  // other readers need room too. Pages are only allocated when used.
  if (rc == 0) rc = mdb_env_set_mapsize(env, std::max<std::size_t>(64u << 20, kCapacity * 32));
  // Files hold every password of the router: 0600 from the start.
  if (rc == 0) rc = mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOTLS, 0600);
  if (rc != 0) {
    if (rc == ENOSPC || (rc == EIO && no_space(dir)))
      fail(fmt::format("cannot create the store: {}", std::strerror(ENOSPC)));
    else
      fail(fmt::format("cannot open the store in {}: {}", dir, mdb_strerror(rc)));
    if (env) mdb_env_close(env);
    return false;
  }
  g_dir = dir;
  int dead = 0;
  mdb_reader_check(env, &dead);  // slots of killed processes
  g.env = env;
  ++g_opened;

  // The common case: an initialised store, no write needed.
  MDB_txn* t = nullptr;
  if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &t) == 0) {
    bool ready = false;
    if (open_dbis(t, 0)) {
      MDB_val k = val(kMetaLoaded), v;
      ready = mdb_get(t, g.meta, &k, &v) == 0;
    }
    if (ready && mdb_txn_commit(t) == 0) return true;
    if (!ready) mdb_txn_abort(t);
  }
  // First process after a boot (or the first one ever): under the writer
  // lock, so concurrent first processes import the flash copy once.
  rc = mdb_txn_begin(env, nullptr, 0, &t);
  if (rc == 0) {
    if (!open_dbis(t, MDB_CREATE)) {
      rc = MDB_INVALID;
    } else {
      MDB_val k = val(kMetaLoaded), v;
      if (mdb_get(t, g.meta, &k, &v) == MDB_NOTFOUND) {
        rc = load_flash(t);
        MDB_val one = val("1");
        if (rc == 0) rc = mdb_put(t, g.meta, &k, &one, 0);
      }
    }
    if (rc == 0)
      rc = mdb_txn_commit(t);
    else
      mdb_txn_abort(t);
  }
  if (rc != 0) {
    fail(fmt::format("cannot initialise the store in {}: {}", dir, store_error(rc)));
    close_store();
    return false;
  }
  return true;
}

// The snapshot to read from, nullptr (with nvram_read_failed() true and a
// log line) when none can be taken: an unreadable store must never look
// like an empty one. A snapshot and its reader slot are held only for the
// duration of one operation (see Snapshot): a reader that kept one while
// its process sat idle would pin every page freed after it, and a process
// that kept its slot would take one of the table for its whole life, so
// many processes waiting at once (each in a sleep or a slow command) would
// fill the table.
MDB_txn* reader() {
  if (!open_store()) {
    g_read_failed = true;
    return nullptr;
  }
  if (g.rtxn_live) return g.rtxn;
  long waited_ms = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    int rc = mdb_txn_begin(g.env, nullptr, MDB_RDONLY, &g.rtxn);
    if (rc == 0) {
      g.rtxn_live = true;
      g_read_failed = false;
      return g.rtxn;
    }
    g.rtxn = nullptr;
    if (rc == MDB_MAP_RESIZED) {
      mdb_env_set_mapsize(g.env, 0);
    } else if (rc == MDB_READERS_FULL) {
      // Slots of processes that died are taken back; otherwise the
      // readers of this moment finish soon.
      int dead = 0;
      mdb_reader_check(g.env, &dead);
      if (dead == 0 && waited_ms < 1000) {
        long ms = std::min<long>(long{1} << std::min(attempt, 8), 1000 - waited_ms);
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        waited_ms += ms;
      }
    } else {
      fail(fmt::format("cannot read the store: {}", mdb_strerror(rc)));
      g_read_failed = true;
      return nullptr;
    }
  }
  fail("cannot read the store: every reader slot is taken");
  g_read_failed = true;
  return nullptr;
}

void release_reader() {
  if (g.rtxn_live) {
    mdb_txn_abort(g.rtxn);  // gives the slot back
    g.rtxn = nullptr;
    g.rtxn_live = false;
  }
}

// The latest committed state for the duration of one read operation.
class Snapshot {
 public:
  Snapshot() : t_(reader()) {}
  ~Snapshot() { release_reader(); }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  MDB_txn* txn() const { return t_; }
  explicit operator bool() const { return t_ != nullptr; }

 private:
  MDB_txn* t_;
};

// Runs `body` in one write transaction. body returns 0 to commit, kRefused
// to abort quietly (it has reported why), or an LMDB error.
template <typename F>
int write_txn(F&& body) {
  if (!open_store()) return -1;
  release_reader();
  for (int attempt = 0; attempt < 3; ++attempt) {
    MDB_txn* t = nullptr;
    int rc = mdb_txn_begin(g.env, nullptr, 0, &t);
    if (rc == MDB_MAP_RESIZED) {
      mdb_env_set_mapsize(g.env, 0);
      continue;
    }
    if (rc == 0) {
      rc = body(t);
      if (rc == 0) {
        rc = mdb_txn_commit(t);
        if (rc == 0) return 0;
      } else {
        mdb_txn_abort(t);
        if (rc == kRefused) return -1;
      }
    }
    if (rc == MDB_MAP_FULL) {
      // Old pages may be held by readers that were killed.
      int dead = 0;
      if (mdb_reader_check(g.env, &dead) == 0 && dead > 0) continue;
    }
    fail(fmt::format("write to the store failed: {}", store_error(rc)));
    return -1;
  }
  fail("write to the store failed: map keeps changing");
  return -1;
}

bool lookup(MDB_txn* t, MDB_dbi dbi, std::string_view key, std::string_view& out) {
  if (key.empty() || key.size() > 511) return false;
  MDB_val k = val(key), v;
  if (mdb_get(t, dbi, &k, &v) != 0) return false;
  out = view(v);
  return true;
}

bool check_pair(std::string_view key, std::string_view value) {
  if (!nvram_valid_key(key)) {
    fail(fmt::format("refused: invalid key '{}'", key));
    return false;
  }
  if (value.find('\0') != std::string_view::npos) {
    fail(fmt::format("refused: value of {} holds a NUL byte", key));
    return false;
  }
  return true;
}

// Puts the pairs in `t` (later pairs win) and checks the capacity once at
// the end, so a batch is stored whole or not at all. skip_existing keeps
// keys that already have a value.
int put_pairs(MDB_txn* t, const std::vector<std::pair<std::string, std::string>>& pairs,
              bool skip_existing) {
  const std::uint64_t before = get_bytes(t);
  std::uint64_t used = before;
  for (const auto& [k, v] : pairs) {
    std::string_view old;
    bool had = lookup(t, g.settings, k, old);
    if (had && skip_existing) continue;
    if (had) used -= pair_size(k.size(), old.size());
    used += pair_size(k.size(), v.size());
    MDB_val mk = val(k), mv = val(v);
    if (int rc = mdb_put(t, g.settings, &mk, &mv, 0)) return rc;
  }
  // Over the capacity only by growing: a store loaded beyond it (from a
  // copy written by a build with more room) can still shrink.
  if (used > kCapacity && used > before) {
    fail(fmt::format("refused: the store would hold {} bytes, more than its capacity of {}", used,
                     kCapacity));
    return kRefused;
  }
  return put_bytes(t, used);
}

// ---- dependency records --------------------------------------------------

// A carriage return stays part of a key name here: a list that holds one
// names another record than the same list without it.
std::vector<std::string_view> split_blanks(std::string_view s) { return words(s, " \t\n"); }

// One record per list: the key is the list (blank-normalised; hashed when
// too long for an LMDB key), the value the watched values in list order,
// each "\0" when unset or "\1" + 4-byte length + bytes, so unset and empty
// differ.
std::string record_key(const std::vector<std::string_view>& keys) {
  std::string list;
  for (auto k : keys) {
    if (!list.empty()) list += ' ';
    list += k;
  }
  if (list.size() <= 500) return list;
  unsigned char digest[kDigestSize];
  sha256(list, digest);
  return "\x1f#" + std::string(reinterpret_cast<const char*>(digest), kDigestSize);
}

std::string current_state(MDB_txn* t, const std::vector<std::string_view>& keys) {
  std::string s;
  for (auto k : keys) {
    std::string_view v;
    if (!lookup(t, g.settings, k, v)) {
      s += '\0';
      continue;
    }
    s += '\1';
    auto n = static_cast<std::uint32_t>(v.size());
    for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xff);
    s += v;
  }
  return s;
}

int parse_int(std::string_view s) {
  std::string tmp(s);
  long n = std::strtol(tmp.c_str(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int>(n);
}

int write_value_file(std::string_view key, std::string_view path, mode_t mode) {
  return sys::write_file(path, nvram_safe_get(key), mode) ? 0 : -1;
}

}  // namespace

// ---- reads -----------------------------------------------------------------

std::optional<std::string> nvram_get(std::string_view key) {
  Snapshot s;
  std::string_view v;
  if (!s || !lookup(s.txn(), g.settings, key, v)) return std::nullopt;
  return std::string(v);
}

std::string nvram_safe_get(std::string_view key) { return nvram_get(key).value_or(std::string()); }

int nvram_geti(std::string_view key) { return parse_int(nvram_safe_get(key)); }

std::string nvram_prefix_get(std::string_view name, std::string_view prefix) {
  return nvram_safe_get(std::string(prefix) + "_" + std::string(name));
}

std::string nvram_default_get(std::string_view key, std::string_view def) {
  if (auto v = nvram_get(key)) return *v;
  nvram_set(key, def);
  return std::string(def);
}

int nvram_default_geti(std::string_view key, int def) {
  return parse_int(nvram_default_get(key, std::to_string(def)));
}

int nvram_exists(std::string_view key) { return nvram_get(key).has_value(); }

int nvram_empty(std::string_view key) {
  auto v = nvram_get(key);
  return !v || v->empty();
}

int nvhas(std::string_view key, std::string_view word) {
  std::string v = nvram_safe_get(key);
  for (auto w : split_blanks(v))
    if (w == word) return 1;
  return 0;
}

int nvram_match(std::string_view key, std::string_view value) {
  auto v = nvram_get(key);
  return v && *v == value;
}

int nvram_matchi(std::string_view key, int value) {
  return nvram_match(key, std::to_string(value));
}

int nvram_invmatch(std::string_view key, std::string_view value) {
  return !nvram_match(key, value);
}

int nvram_invmatchi(std::string_view key, int value) { return !nvram_matchi(key, value); }

int nvram_default_match(std::string_view key, std::string_view value, std::string_view def) {
  auto v = nvram_get(key);
  return v ? *v == value : def == value;
}

int nvram_default_matchi(std::string_view key, int value, int def) {
  return nvram_default_match(key, std::to_string(value), std::to_string(def));
}

std::size_t nvram_size() {
  Snapshot s;
  return s ? static_cast<std::size_t>(get_bytes(s.txn())) : 0;
}

std::vector<std::pair<std::string, std::string>> nvram_getall() {
  std::vector<std::pair<std::string, std::string>> out;
  Snapshot s;
  MDB_cursor* c = nullptr;
  if (!s || mdb_cursor_open(s.txn(), g.settings, &c) != 0) return out;
  MDB_val k, v;
  for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    out.emplace_back(view(k), view(v));
  mdb_cursor_close(c);
  return out;
}

std::uint64_t nvram_generation() {
  if (!open_store()) return 0;
  MDB_envinfo info;
  mdb_env_info(g.env, &info);
  return info.me_last_txnid;
}

const std::vector<std::pair<std::string, std::string>>& nvram_secret_values() {
  static std::vector<std::pair<std::string, std::string>> cached;
  static std::uint64_t cached_in = 0;  // the environment they were read from
  static std::uint64_t cached_at = 0;  // the commit they were read at
  static bool busy = false;
  // Never opens the store (the first log lines of a boot come before the
  // /tmp it lives in), and never reads while the store's own failure is
  // logged (a full reader table would be waited for twice).
  if (busy || g_failing || g.env == nullptr) return cached;
  busy = true;
  MDB_envinfo info;
  mdb_env_info(g.env, &info);
  if (cached_in != g_opened || info.me_last_txnid != cached_at) {
    // A read of its own, not the process's snapshot: a line logged in the
    // middle of a read must not end that read, and must see the commits
    // made since it began. Keyed by the commit actually read: the count
    // above can run ahead of what a reader is given while another process
    // commits, and a list keyed too far ahead would never be read again.
    MDB_txn* t = nullptr;
    if (mdb_txn_begin(g.env, nullptr, MDB_RDONLY, &t) == 0) {
      MDB_cursor* c = nullptr;
      if (mdb_cursor_open(t, g.settings, &c) == 0) {
        std::vector<std::pair<std::string, std::string>> now;
        MDB_val k, v;
        for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
          if (v.mv_size > 0 && nvram_secret(view(k))) now.emplace_back(view(k), view(v));
        mdb_cursor_close(c);
        cached = std::move(now);
        cached_in = g_opened;
        cached_at = mdb_txn_id(t);
      }
      mdb_txn_abort(t);
    }
  }
  busy = false;
  return cached;
}

const std::string& nvram_error() { return g_error; }

bool nvram_read_failed() { return g_read_failed; }

bool nvram_readable() {
  Snapshot s;
  return static_cast<bool>(s);
}

// ---- writes ----------------------------------------------------------------

int nvram_set(std::string_view key, std::string_view value) {
  if (!check_pair(key, value)) return -1;
  // Setting the value it already has is not a write.
  {
    Snapshot s;
    std::string_view old;
    if (s && lookup(s.txn(), g.settings, key, old) && old == value) return 0;
  }
  std::vector<std::pair<std::string, std::string>> one{{std::string(key), std::string(value)}};
  return write_txn([&](MDB_txn* t) { return put_pairs(t, one, false); });
}

int nvram_seti(std::string_view key, int value) { return nvram_set(key, std::to_string(value)); }

int nvram_set_all(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [k, v] : pairs)
    if (!check_pair(k, v)) return -1;
  if (pairs.empty()) return 0;
  return write_txn([&](MDB_txn* t) { return put_pairs(t, pairs, false); });
}

int nvram_unset(std::string_view key) {
  if (!nvram_valid_key(key)) return -1;
  {
    Snapshot s;
    std::string_view old;
    if (s && !lookup(s.txn(), g.settings, key, old)) return 0;
  }
  return write_txn([&](MDB_txn* t) {
    std::string_view old;
    if (!lookup(t, g.settings, key, old)) return 0;
    std::uint64_t used = get_bytes(t) - pair_size(key.size(), old.size());
    MDB_val k = val(key);
    if (int rc = mdb_del(t, g.settings, &k, nullptr)) return rc;
    return put_bytes(t, used);
  });
}

int nvram_safe_unset(std::string_view key) {
  return nvram_exists(key) ? nvram_unset(key) : 0;
}

int nvram_clear() {
  return write_txn([&](MDB_txn* t) {
    if (int rc = mdb_drop(t, g.settings, 0)) return rc;
    return put_bytes(t, 0);
  });
}

// ---- defaults --------------------------------------------------------------

void load_defaults() {
  const auto& defs = nvram_defaults();
  if (defs.empty()) return;
  if (write_txn([&](MDB_txn* t) { return put_pairs(t, defs, true); }) != 0)
    sys::log(kTag, "factory defaults not loaded: " + g_error);
}

// The table is compiled in and shared; nothing to release.
void free_defaults() {}

// ---- values into files -----------------------------------------------------

int nvram2file(std::string_view key, std::string_view path, mode_t mode) {
  return write_value_file(key, path, mode);
}
int writenvram(std::string_view key, std::string_view path, mode_t mode) {
  return write_value_file(key, path, mode);
}
int write_nvram(std::string_view path, std::string_view key, mode_t mode) {
  return write_value_file(key, path, mode);
}
int fwritenvram(std::string_view key, std::FILE* file) {
  if (!file) return -1;
  std::string v = nvram_safe_get(key);
  return std::fwrite(v.data(), 1, v.size(), file) == v.size() ? 0 : -1;
}

// ---- dependency records ----------------------------------------------------

int nvram_states(std::string_view list) {
  auto keys = split_blanks(list);
  if (keys.empty()) return 0;
  std::string rk = record_key(keys);
  // Unchanged is the common case (a skipped start): answered from the
  // snapshot without a write.
  {
    Snapshot s;
    std::string_view rec;
    if (s && lookup(s.txn(), g.states, rk, rec) && rec == current_state(s.txn(), keys)) return 0;
  }
  write_txn([&](MDB_txn* t) {
    std::string now = current_state(t, keys);
    MDB_val k = val(rk), v = val(now);
    return mdb_put(t, g.states, &k, &v, 0);
  });
  return 1;
}

int nvram_delstates(std::string_view list) {
  auto keys = split_blanks(list);
  if (keys.empty()) return 0;
  std::string rk = record_key(keys);
  {
    Snapshot s;
    std::string_view rec;
    if (s && !lookup(s.txn(), g.states, rk, rec)) return 0;
  }
  return write_txn([&](MDB_txn* t) {
    MDB_val k = val(rk);
    int rc = mdb_del(t, g.states, &k, nullptr);
    return rc == MDB_NOTFOUND ? 0 : rc;
  });
}

int nvram_state_change(std::string_view key) { return nvram_states(key); }

// ---- flash -----------------------------------------------------------------

NvramFlashCopy nvram_flash_read() {
  std::string file;
  int err = 0;
  if (!read_whole(sys::host_path(NVRAM_FLASH_FILE), file, err)) {
    NvramFlashCopy c;
    if (err != ENOENT) {
      c.present = true;
      c.error = fmt::format("cannot read: {}", std::strerror(err));
    }
    return c;
  }
  return decode_flash(file);
}

int nvram_commit() {
  const std::string path = sys::host_path(NVRAM_FLASH_FILE);
  const std::string dir = dirname_of(path);
  if (!mkdirs(dir, 0700)) {
    fail(fmt::format("commit: cannot create {}: {}", dir, std::strerror(errno)));
    return -1;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    fail(fmt::format("commit: cannot open {}: {}", dir, std::strerror(errno)));
    return -1;
  }
  // One commit at a time; the snapshot is taken under the lock, so the copy
  // that lands last is also the newest.
  while (::flock(dfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const std::string base = path.substr(dir.size() + 1);
  const std::string tmp_prefix = "." + base + ".";
  // Temporary files left by commits that were killed (we hold the lock).
  if (DIR* d = ::fdopendir(::dup(dfd))) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.starts_with(tmp_prefix) && n.ends_with(".tmp")) ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
  }
  int result = -1;
  std::string data;
  // A store that cannot be read must not replace the copy with an empty one.
  if (open_store()) data = encode_flash(nvram_getall());
  if (nvram_read_failed()) data.clear();
  const std::string tmp = fmt::format("{}/{}{}.tmp", dir, tmp_prefix, ::getpid());
  int fd = -1;
  if (data.empty()) {
    fail("commit: cannot read the store, the flash copy is kept: " + g_error);
  } else if ((fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0) {
    fail(fmt::format("commit: cannot create {}: {}", tmp, std::strerror(errno)));
  } else if (!sys::detail::write_all(fd, data) || ::fsync(fd) != 0) {
    fail(fmt::format("commit: cannot write {}: {}", tmp, std::strerror(errno)));
  } else if (::close(std::exchange(fd, -1)) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    fail(fmt::format("commit: cannot replace {}: {}", path, std::strerror(errno)));
  } else if (::fsync(dfd) != 0) {
    fail(fmt::format("commit: cannot sync {}: {}", dir, std::strerror(errno)));
  } else {
    result = 0;
  }
  if (fd >= 0) ::close(fd);
  if (result != 0) ::unlink(tmp.c_str());
  ::close(dfd);  // releases the lock
  return result;
}

void nvram_async_commit() {
  pid_t pid = ::fork();
  if (pid < 0) {
    sys::log(kTag, "cannot fork for a background commit; committing now");
    nvram_commit();
    return;
  }
  if (pid == 0) {
    // The grandchild does the work, so the caller has no child to reap and
    // waits only for this fork to return.
    if (::fork() != 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::_exit(nvram_commit() == 0 ? 0 : 1);
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void nvram_reset_for_tests() { close_store(); }
