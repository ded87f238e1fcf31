// Many processes on one store, and the `nvram` command itself.
#include <fcntl.h>
#include <lmdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/nvram.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/platform/nvram_test_util.h"

namespace {

// Together these make 10,000 settings, so the totals checked below rest on the two constants
// alone.
constexpr int kProcs = 50;
constexpr int kKeys = 200;

std::string key_of(int p, int k) { return "p" + std::to_string(p) + "_key" + std::to_string(k); }
// The number differs for each pair while kKeys stays at or below 1000: p=3, k=7 gives 3007. A
// value that landed under the wrong key therefore shows.
std::string value_of(int p, int k) { return "value of " + std::to_string(p * 1000 + k); }

// The parameter picks the way of writing: true runs the command, false calls the API in forked
// children.
class NvramProcesses : public ::testing::TestWithParam<bool> {};

// 50 processes write 200 distinct keys each, all at the same time, either
// through the API (one write each) or as `nvram import` runs.
TEST_P(NvramProcesses, ConcurrentWritersLoseNothing) {
  const bool through_command = GetParam();
  qntest::Sandbox sb;
  std::vector<pid_t> pids;
  if (through_command) {
    // All import files are written before the first command starts, so that the runs overlap
    // instead of waiting for file preparation.
    for (int p = 0; p < kProcs; ++p) {
      std::string text;
      for (int k = 0; k < kKeys; ++k) text += key_of(p, k) + "=" + nvram_escape(value_of(p, k)) + "\n";
      sb.write("/import" + std::to_string(p), text);
    }
    for (int p = 0; p < kProcs; ++p)
      pids.push_back(sb.start("nvram", {"import", sb.path("/import" + std::to_string(p))}));
  } else {
    qntest::InProcess in(sb);
    // The children block on the gate until all of them are forked; otherwise the first ones could
    // finish their writes before the last ones exist.
    nvtest::Gate gate;
    for (int p = 0; p < kProcs; ++p) {
      pids.push_back(nvtest::fork_child([&gate, p] {
        gate.wait();
        int failed = 0;
        // The comparison yields 0 or 1, so this counts failed writes. The child carries on after a
        // failure and reports any of them as exit status 1.
        for (int k = 0; k < kKeys; ++k) failed += nvram_set(key_of(p, k), value_of(p, k)) != 0;
        return failed ? 1 : 0;
      }));
    }
    gate.open();
  }
  for (pid_t pid : pids) EXPECT_EQ(qntest::Sandbox::wait(pid), 0);

  qntest::InProcess in(sb);
  auto all = nvram_getall();
  // A lost update would leave fewer than 50 * 200 entries. The check comes first, as the loop
  // below only looks up the expected keys and would not notice extra ones.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcs) * kKeys);
  std::size_t bytes = 0;
  for (int p = 0; p < kProcs; ++p)
    for (int k = 0; k < kKeys; ++k) {
      ASSERT_EQ(nvram_get(key_of(p, k)), value_of(p, k));
      // The store's size counts the '=' and the closing NUL of each setting, hence the 2:
      // "p0_key0" with "value of 0" is 7 + 10 + 2 = 19 bytes.
      bytes += key_of(p, k).size() + value_of(p, k).size() + 2;
    }
  EXPECT_EQ(nvram_size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(ApiAndCommand, NvramProcesses, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "command" : "api"; });

// A process sees the writes of another at once, also while it keeps its
// handle on the store open.
TEST(NvramFresh, ReadsSeeOtherProcessesAtOnce) {
  qntest::Sandbox sb;
  qntest::InProcess in(sb);
  // The key "other" is never set; an unset key is a valid member of a list and does not count as a
  // change by itself.
  const std::string list = "k other";
  ASSERT_EQ(nvram_set("k", "1"), 0);
  // The first call for a list returns 1 because nothing is recorded yet, and records the current
  // values. The last two calls of this test compare with such records.
  EXPECT_EQ(nvram_states(list), 1);
  EXPECT_EQ(nvram_get("k"), "1");
  sb.set("k", "2");
  EXPECT_EQ(nvram_get("k"), "2");
  // One setting is left, "k=2" and its NUL, so the size must follow the other process's write as
  // well.
  EXPECT_EQ(nvram_size(), 4u);
  EXPECT_EQ(sb.nvram({"unset", "k"}).status, 0);
  EXPECT_FALSE(nvram_exists("k"));
  // The record still holds k=1 while k is now unset, so this call reports a change and records the
  // new state. The next call finds nothing different.
  EXPECT_EQ(nvram_states(list), 1);
  EXPECT_EQ(nvram_states(list), 0);
}

// A writer killed at any moment (also inside its write transaction) does not
// wedge the others and leaves a consistent store.
TEST(NvramKill, KilledWritersDoNotWedgeTheStore) {
  // A writer killed inside its transaction leaves the store's lock to the
  // kernel's robust-futex release, which the emulator lacks.
  if (auto r = qntest::emulation_skip_reason("robust mutexes (set_robust_list)"); !r.empty())
    GTEST_SKIP() << r;
  qntest::Sandbox sb;
  qntest::InProcess in(sb);
  ::alarm(240);  // a wedged store would block below forever
  // The fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> delay(0, 3000);
  for (int round = 0; round < 60; ++round) {
    pid_t pid = nvtest::fork_child([round] {
      // The loop has no exit: the child ends by the signal only. Reusing 50 keys keeps the store
      // small while the writes go on replacing values.
      for (int i = 0;; ++i) {
        nvram_set("w" + std::to_string(i % 50), std::to_string(round * 100000 + i));
        // Every seventh round also updates a dependency record, so that a kill can land in that
        // kind of write too.
        if (i % 7 == 0) nvram_states("w1 w2 w3");
      }
      return 0;
    });
    // With 0 to 3 ms the kill can come before the child's first write as well as in the middle of
    // many.
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    // The child must be dead and reaped before the parent writes. The set then succeeds only if
    // the lock the child may have held can be taken again.
    qntest::Sandbox::wait(pid);
    ASSERT_EQ(nvram_set("parent", std::to_string(round)), 0);
    ASSERT_EQ(nvram_get("parent"), std::to_string(round));
  }
  ::alarm(0);
  std::size_t n = 0;
  // The byte count must match a recount of what is stored. A write applied in part, data without
  // count or the reverse, would make the two differ.
  for (const auto& [k, v] : nvram_getall()) n += k.size() + v.size() + 2;
  EXPECT_EQ(nvram_size(), n);
}

// ---- the command -----------------------------------------------------------

class NvramCommand : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts with its own sandbox and no
  // settings from another test.
  qntest::Sandbox sb_;
};

TEST_F(NvramCommand, GetSetUnsetShow) {
  EXPECT_EQ(sb_.nvram({"set", "b=2"}).status, 0);
  // The argument is split at the first '=', so the key is "a" and the value "x=y".
  EXPECT_EQ(sb_.nvram({"set", "a=x=y"}).status, 0);
  EXPECT_EQ(sb_.nvram({"set", "e="}).status, 0);
  auto r = sb_.nvram({"get", "a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x=y\n");
  EXPECT_EQ(sb_.nvram({"get", "e"}).out, "\n");
  // An unset key prints nothing at all, while the empty value above prints its newline. That is
  // how a script can tell them apart, as the status is 0 in both cases.
  r = sb_.nvram({"get", "unset"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = sb_.nvram({"show"});
  EXPECT_EQ(r.status, 0);
  // The listing is sorted by key, not by the order of the sets above, which began with b.
  EXPECT_EQ(r.out, "a=x=y\nb=2\ne=\n");
  // "a=x=y", "b=2" and "e=" with one NUL each take 6 + 4 + 3 = 13 bytes. The summary goes to
  // stderr, so stdout holds settings only.
  EXPECT_EQ(r.err, "size: 13 bytes (" + std::to_string(QN_NVRAM_SPACE - 13) + " left)\n");
  EXPECT_EQ(sb_.nvram({"unset", "b"}).status, 0);
  // Removing a key that is already gone is a success, so callers need no check beforehand.
  EXPECT_EQ(sb_.nvram({"unset", "b"}).status, 0);
  EXPECT_EQ(sb_.nvram({"get", "b"}).out, "");
  EXPECT_EQ(sb_.nvram({"commit"}).status, 0);
  EXPECT_TRUE(sb_.exists("/etc/nvram/nvram.bin"));
}

TEST_F(NvramCommand, WrongUsageAndRefusalsFail) {
  // Both missing and surplus arguments count as wrong usage, and so does a set without '='.
  const std::vector<std::vector<std::string>> usage = {
      {}, {"get"}, {"get", "a", "b"}, {"set"}, {"set", "novalue"}, {"unset"},
      {"show", "x"}, {"commit", "x"}, {"export"}, {"import"}, {"bogus"},
  };
  for (const auto& args : usage) {
    auto r = sb_.nvram(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // nothing may be printed before the usage text.
    EXPECT_EQ(r.err.rfind("usage: nvram ", 0), 0u) << r.err;
  }
  auto r = sb_.nvram({"set", "bad key=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid key"), std::string::npos) << r.err;
  // A set beyond the capacity is refused and keeps what was stored.
  const std::string big(60000, 'b');
  int i = 0;
  // 40 values of 60,000 bytes are 2,400,000 bytes, which must be more than the store takes. The
  // bound ends the loop if no set is refused, and the check after it then fails.
  for (; i < 40; ++i) {
    r = sb_.nvram({"set", "big" + std::to_string(i) + "=" + big});
    if (r.status != 0) break;
  }
  EXPECT_LT(i, 40);
  EXPECT_NE(r.err.find("capacity"), std::string::npos) << r.err;
  EXPECT_TRUE(sb_.get("big0") == big);
  // After the break, i is the index of the refused key, which must not have been stored even in
  // part.
  EXPECT_EQ(sb_.get("big" + std::to_string(i)), "");
}

TEST_F(NvramCommand, UnusableStoreIsAnErrorNotAnEmptyStore) {
  // A plain file where the store's directory belongs makes the open fail for root too, which file
  // permissions would not.
  sb_.write("/tmp/nvram", "not a directory");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "a"},
                                               std::vector<std::string>{"show"}}) {
    auto r = sb_.nvram(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open the settings store"), std::string::npos) << r.err;
  }
}

// Holds every reader slot of the sandbox's store in this process, as many
// processes reading at the same moment would.
class SlotHog {
 public:
  explicit SlotHog(const qntest::Sandbox& sb) {
    if (mdb_env_create(&env_) != 0) return;
    // LMDB accepts the number of named databases only between creating the environment and opening
    // it.
    mdb_env_set_maxdbs(env_, 4);
    // MDB_NOTLS ties a reader slot to the transaction instead of the thread. Without it this one
    // thread could not hold more than one read transaction. After a failed open the handle still
    // has to be closed, which the destructor does.
    if (mdb_env_open(env_, sb.path("/tmp/nvram").c_str(), MDB_NOTLS | MDB_NOSYNC, 0600) != 0)
      return;
    // Runs until LMDB refuses another reader. The constructor reports no error of its own, so
    // users check held() to see whether any slot was taken.
    for (MDB_txn* t = nullptr; mdb_txn_begin(env_, nullptr, MDB_RDONLY, &t) == 0;)
      held_.push_back(t);
  }
  ~SlotHog() {
    // LMDB requires that all transactions have ended before the environment is closed, so the
    // order here matters.
    for (MDB_txn* t : held_) mdb_txn_abort(t);
    if (env_ != nullptr) mdb_env_close(env_);
  }
  // A copy would abort the same transactions and close the same environment a second time.
  SlotHog(const SlotHog&) = delete;
  SlotHog& operator=(const SlotHog&) = delete;
  size_t held() const { return held_.size(); }

 private:
  MDB_env* env_ = nullptr;
  std::vector<MDB_txn*> held_;
};

// A store whose reader table is full must not look empty: reads fail,
// a commit keeps the flash copy, and no handler runs on it.
TEST_F(NvramCommand, FullReaderTableIsAnErrorNeverAnEmptyStore) {
  // The settings must be stored and committed before the slots are taken, since every read below
  // is meant to fail.
  sb_.set("pptp_pass", "secret");
  sb_.set("telnetd_enable", "1");
  ASSERT_EQ(sb_.nvram({"commit"}).status, 0);
  const std::string flash = sb_.read("/etc/nvram/nvram.bin");
  {
    // The block bounds the life of the hog: its destructor frees the slots, and the get after the
    // block works again.
    SlotHog hog(sb_);
    // LMDB's default is 126 slots and the hog asks for no other number, so more than 500 shows
    // that the store made its table larger.
    ASSERT_GT(hog.held(), 500U) << "the table holds the readers of a busy router";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "pptp_pass"}, std::vector<std::string>{"show"},
          std::vector<std::string>{"commit"}}) {
      auto r = sb_.nvram(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_NE(r.err.find("cannot read"), std::string::npos) << args[0] << ": " << r.err;
    }
    // A commit that took the failed read for an empty store would have replaced this copy with one
    // without settings.
    EXPECT_EQ(sb_.read("/etc/nvram/nvram.bin"), flash) << "the flash copy is kept";
    sb_.clear_trace();
    auto r = sb_.service({"telnetd", "start"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read the settings store"), std::string::npos) << r.err;
    // No exec line in the trace means that the service gave up before it ran any command.
    EXPECT_EQ(sb_.trace_lines({"exec"}), std::vector<std::string>{});
  }
  EXPECT_EQ(sb_.nvram({"get", "pptp_pass"}).out, "secret\n");
}

// Slots held by processes that died are taken back.
TEST_F(NvramCommand, SlotsOfDeadReadersAreTakenBack) {
  sb_.set("pptp_pass", "secret");
  // The pipe orders the two processes: the parent must not kill the child until it holds its
  // slots.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The environment is opened after the fork because an LMDB environment must not be used across
    // one. SIGKILL skips the destructor, so the slots are left as they are.
    SlotHog hog(sb_);
    // A '0' tells the parent that no slot was taken. The test then stops, as it would otherwise
    // pass without having tried anything.
    char c = hog.held() > 0 ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // This read needs a slot, though the killed child had taken every one it could get.
  auto r = sb_.nvram({"get", "pptp_pass"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "secret\n");
}

// A store created on a full /tmp is reported, not a crash (the lock file
// is written through a shared map). The tmpfs lives in a private mount
// namespace, so nothing else sees it.
TEST_F(NvramCommand, FullTmpIsReportedNotACrash) {
  QN_SKIP_WITHOUT_SCRIPT_EXEC();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unshare";
  const std::string root = sb_.root();
  // The output files and the status file lie outside the small tmpfs, which dd fills until it runs
  // out of space. Status 99 is kept for a failed mount.
  const std::string script =
      "mount -t tmpfs -o size=128k,mode=1777 qnfull '" + root + "/tmp' || exit 99\n"
      "dd if=/dev/zero of='" + root + "/tmp/fill' bs=4k >/dev/null 2>&1\n"
      "QUENLIT_ROOT='" + root + "' '" QN_BUILD_DIR "/nvram' get lan_ipaddr >'" + root +
      "/out' 2>'" + root + "/err'\necho $? >'" + root + "/status'\n";
  sb_.write("/full.sh", script);
  int rc = std::system(("unshare -m sh '" + root + "/full.sh'").c_str());
  // A refused mount says nothing about the store, so the test is skipped instead of failed.
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The command's own status comes from this file, as the script itself ends with the status of
  // its last echo.
  EXPECT_EQ(sb_.read("/status"), "1\n");
  EXPECT_NE(sb_.read("/err").find("cannot create the store: No space left on device"),
            std::string::npos)
      << sb_.read("/err");
}

// An existing store directory must be the program's own and not a link:
// another user's is made afresh, so nothing they put there is believed and
// nothing written goes to them.
TEST_F(NvramCommand, StoreDirectoryOfAnotherUserIsMadeAfresh) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a directory as a second user";
  ::mkdir(sb_.path("/tmp").c_str(), 0755);
  ASSERT_EQ(::mkdir(sb_.path("/tmp/nvram").c_str(), 0777), 0);
  sb_.write("/tmp/nvram/planted", "x");
  ASSERT_EQ(::chown(sb_.path("/tmp/nvram").c_str(), 65534, 65534), 0);
  EXPECT_EQ(sb_.nvram({"set", "http_passwd=secret"}).status, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(sb_.path("/tmp/nvram").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(sb_.exists("/tmp/nvram/planted"));
  // A link in its place is replaced the same way.
  std::system(("rm -rf '" + sb_.path("/tmp/nvram") + "'").c_str());
  ASSERT_EQ(::mkdir(sb_.path("/tmp/theirs").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("/tmp/theirs", sb_.path("/tmp/nvram").c_str()), 0);
  ASSERT_EQ(::chown(sb_.path("/tmp/theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(sb_.path("/tmp/nvram").c_str(), 65534, 65534), 0);
  EXPECT_EQ(sb_.nvram({"set", "http_passwd=secret"}).status, 0);
  EXPECT_FALSE(sb_.exists("/tmp/theirs/data.mdb"));
  ASSERT_EQ(::lstat(sb_.path("/tmp/nvram").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Its own directory with a wider mode is narrowed.
  std::system(("rm -rf '" + sb_.path("/tmp/nvram") + "'").c_str());
  ASSERT_EQ(::mkdir(sb_.path("/tmp/nvram").c_str(), 0777), 0);
  EXPECT_EQ(sb_.nvram({"set", "a=b"}).status, 0);
  EXPECT_EQ(sb_.mode("/tmp/nvram"), 0700U);
}

TEST_F(NvramCommand, AwkwardValuesSurviveSetGetExportImport) {
  std::string big;
  // Each piece holds a newline, a tab, a backslash and a two-byte character, so the escaping is
  // exercised throughout the value. The resize cuts it to exactly 65,536 bytes.
  for (int i = 0; big.size() < 64 * 1024UL; ++i) big += "line " + std::to_string(i) + " = é\n\t\\";
  big.resize(64 * 1024UL);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"newlines", "one\ntwo\n\nthree\n"}, {"equals", "a=b==c="},  {"utf8", "Grüße 日本 🚀"},
      {"crlf", "dos\r\nline\r\n"},         {"escapes", "\\n\\x41\\"}, {"blanks", "  padded  "},
      {"empty", ""},                       {"big", big},
  };
  for (const auto& [k, v] : values) {
    ASSERT_EQ(sb_.nvram({"set", std::string(k).append("=").append(v)}).status, 0) << k;
    // The command adds one newline of its own even if the value ends with one, so no trailing
    // newline of a value is swallowed.
    EXPECT_EQ(sb_.nvram({"get", k}).out, v + "\n") << k;
  }
  const std::string file = sb_.root() + "/export.txt";
  ASSERT_EQ(sb_.nvram({"export", file}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exporting over a file that others may read narrows it first.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(sb_.nvram({"export", file}).status, 0);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file another user owns and holds open is replaced, never written
  // into: they read nothing of the passwords and no longer own the export.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    // Emptying the file first means that any byte read through the old descriptor later can only
    // come from the new export.
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    // The descriptor stays bound to this file even when another takes over its name.
    int held = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(sb_.nvram({"export", file}).status, 0);
    char buf[16];
    // End of file at once proves that the export went into a different file.
    EXPECT_EQ(::read(held, buf, sizeof buf), 0);
    ::close(held);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  auto to_stdout = sb_.nvram({"export", "-"});
  EXPECT_EQ(to_stdout.status, 0);
  std::string text = sb_.read("/export.txt");
  EXPECT_EQ(to_stdout.out, text);
  // Escaping keeps each setting on one line, so the eight values give eight lines in spite of the
  // newlines within them.
  EXPECT_EQ(qntest::lines(text).size(), values.size());

  // The settings are removed first, so that what is read back can come only from the import.
  for (const auto& [k, v] : values) ASSERT_EQ(sb_.nvram({"unset", k}).status, 0);
  ASSERT_EQ(sb_.nvram({"import", file}).status, 0);
  for (const auto& [k, v] : values) EXPECT_EQ(sb_.nvram({"get", k}).out, v + "\n") << k;

  for (const auto& [k, v] : values) sb_.nvram({"unset", k});
  ASSERT_EQ(sb_.run("nvram", {"import", "-"}, {}, text).status, 0);
  for (const auto& [k, v] : values) EXPECT_EQ(sb_.nvram({"get", k}).out, v + "\n") << k;
}

TEST_F(NvramCommand, ImportIsAllOrNothing) {
  sb_.set("keep", "old");
  sb_.write("/bad.txt", "# backup\nkeep=new\nfresh=1\n\nno equals sign\n");
  auto r = sb_.nvram({"import", sb_.path("/bad.txt")});
  EXPECT_EQ(r.status, 1);
  // Comment lines and blank lines are skipped but still counted, so the reported number is the
  // line's place in the file.
  EXPECT_NE(r.err.find("line 5"), std::string::npos) << r.err;
  // An escape that stands for a NUL byte is refused, as a NUL marks the end of a setting in the
  // flash copy.
  sb_.write("/bad.txt", "keep=new\nfresh=1\nbad=\\x00\n");
  r = sb_.nvram({"import", sb_.path("/bad.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  // The value alone is as large as the whole capacity, so with its key it can never fit.
  sb_.write("/big.txt", "keep=new\nhuge=" + std::string(QN_NVRAM_SPACE, 'h') + "\n");
  r = sb_.nvram({"import", sb_.path("/big.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("capacity"), std::string::npos) << r.err;
  EXPECT_EQ(sb_.nvram({"import", sb_.path("/missing.txt")}).status, 1);
  // Each of the three readable files set "keep" on a correct line ahead of the failure, and none
  // of those lines may have taken effect.
  EXPECT_EQ(sb_.get("keep"), "old");
  EXPECT_EQ(sb_.nvram({"get", "fresh"}).out, "");
}

}  // namespace
