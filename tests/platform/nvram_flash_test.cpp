// The flash copy: commits, damage detection, reboots, commits killed at any
// moment, and background commits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sha2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/nvram.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"
#include "tests/platform/nvram_test_util.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The flash format, written out independently of the store's own writer:
// the header and digest around any payload.
std::string sealed(const std::string& payload) {
  std::string out = "QNNVRAM1";
  for (int i = 0; i < 8; ++i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  SHA256Update(&ctx, reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  SHA256Final(digest, &ctx);
  out.append(reinterpret_cast<const char*>(digest), sizeof digest);
  return out + payload;
}

std::string make_copy(const Pairs& pairs) {
  std::string payload;
  for (const auto& [k, v] : pairs) {
    payload += k;
    payload += '=';
    payload += v;
    payload += '\0';
  }
  return sealed(payload);
}

class NvramFlash : public ::testing::Test {
 protected:
  qntest::Sandbox sb_;
  qntest::InProcess in_{sb_};

  // What a boot does to the RAM store: it is gone.
  void reboot() {
    nvram_reset_for_tests();
    std::filesystem::remove_all(sb_.path("/tmp/nvram"));
  }
  std::string flash() const { return sb_.read("/etc/nvram/nvram.bin"); }
  void write_flash(const std::string& data) const { sb_.write("/etc/nvram/nvram.bin", data, 0600); }
};

TEST_F(NvramFlash, CommitAndRebootRestoreEverySetting) {
  const Pairs want = {{"empty", ""}, {"lan_ipaddr", "10.0.0.1"}, {"multi", "a\nb=c"},
                      {"utf8", "Grüße"}};
  ASSERT_EQ(nvram_set_all(want), 0);
  ASSERT_EQ(nvram_commit(), 0);
  nvram_set("lan_ipaddr", "not committed");
  auto copy = nvram_flash_read();
  EXPECT_TRUE(copy.present && copy.valid) << copy.error;
  EXPECT_EQ(copy.settings, want);
  EXPECT_TRUE(flash() == make_copy(want));

  reboot();
  sb_.clear_trace();
  // Many first processes at once: the copy is imported exactly once.
  std::vector<pid_t> pids;
  pids.reserve(20);
  for (int i = 0; i < 20; ++i) pids.push_back(sb_.start("nvram", {"get", "utf8"}));
  for (pid_t p : pids) EXPECT_EQ(qntest::Sandbox::wait(p), 0);
  EXPECT_EQ(nvram_getall(), want);
  // Later processes do not import it again over newer values.
  nvram_set("lan_ipaddr", "10.9.9.9");
  nvram_reset_for_tests();
  EXPECT_EQ(sb_.get("lan_ipaddr"), "10.9.9.9");
  EXPECT_EQ(nvram_get("lan_ipaddr"), "10.9.9.9");
  auto loads = sb_.trace_lines({"log"});
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0], "log nvram: loaded 4 settings from flash");
}

// A copy written by earlier builds, byte for byte: its digest is the
// standard SHA-256 of the payload, whichever library computes it.
TEST_F(NvramFlash, CopyOfEarlierBuildsLoads) {
  const std::string payload("a=1\0lan_ipaddr=10.0.0.1\0", 24);
  std::string copy = "QNNVRAM1";
  copy += std::string("\x18\0\0\0\0\0\0\0", 8);
  copy += std::string(
      "\x8e\xb1\x46\x1c\xeb\x9c\x8c\xa1\xc6\xcc\x69\x3c\xc0\x38\x91\xc7"
      "\x80\x6a\x21\x36\xb9\xdb\x91\xca\x8b\x82\x71\xf8\x68\xf6\xc2\x78",
      32);
  copy += payload;
  EXPECT_EQ(copy, make_copy({{"a", "1"}, {"lan_ipaddr", "10.0.0.1"}}));
  write_flash(copy);
  reboot();
  EXPECT_EQ(nvram_getall(), (Pairs{{"a", "1"}, {"lan_ipaddr", "10.0.0.1"}}));
}

TEST_F(NvramFlash, NoCopyStartsEmptyAndQuiet) {
  reboot();
  auto r = sb_.nvram({"show"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "size: 0 bytes (" + std::to_string(QN_NVRAM_SPACE) + " left)\n");
  EXPECT_FALSE(nvram_flash_read().present);
  EXPECT_TRUE(sb_.trace_lines({"log"}).empty());
}

TEST_F(NvramFlash, DamagedCopyIsReportedAndTheStoreStartsEmpty) {
  nvram_set_all({{"a", "1"}, {"http_passwd", "secret"}, {"z", std::string(1000, 'z')}});
  ASSERT_EQ(nvram_commit(), 0);
  const std::string good = flash();
  const std::size_t n = good.size(), header = 48;
  using Damage = std::function<std::string(std::string)>;
  auto cut = [](std::size_t len) { return [=](const std::string& s) { return s.substr(0, len); }; };
  auto flip = [](std::size_t at, int bit) {
    return [=](std::string s) {
      s[at] = static_cast<char>(s[at] ^ (1 << bit));
      return s;
    };
  };
  const std::pair<const char*, Damage> cases[] = {
      {"empty file", cut(0)},
      {"inside the magic", cut(5)},
      {"inside the digest", cut(header - 1)},
      {"header only", cut(header)},
      {"half", cut(n / 2)},
      {"last byte missing", cut(n - 1)},
      {"flipped magic", flip(0, 0)},
      {"flipped length", flip(8, 3)},
      {"flipped digest", flip(20, 7)},
      {"flipped first payload byte", flip(header, 1)},
      {"flipped last byte", flip(n - 1, 0)},
      {"trailing garbage", [](const std::string& s) { return s + "x"; }},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    write_flash(damage(good));
    auto copy = nvram_flash_read();
    EXPECT_TRUE(copy.present);
    EXPECT_FALSE(copy.valid);
    EXPECT_TRUE(copy.settings.empty());
    reboot();
    sb_.clear_trace();
    auto r = sb_.nvram({"show"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("nvram: flash copy /etc/nvram/nvram.bin is damaged"), std::string::npos)
        << r.err;
    auto logs = sb_.trace_lines({"log"});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("log nvram: flash copy /etc/nvram/nvram.bin is damaged: ", 0), 0u)
        << logs[0];
    // The store works, and the next commit replaces the damaged copy.
    EXPECT_EQ(nvram_set("after", "1"), 0);
    EXPECT_EQ(nvram_commit(), 0);
    EXPECT_TRUE(nvram_flash_read().valid);
  }
  write_flash(good);
  EXPECT_TRUE(nvram_flash_read().valid);
}

// A sound header and digest around records that are not all "key=value"
// ended by a NUL: the copy is refused whole, not loaded in part.
TEST_F(NvramFlash, CopyWithAMalformedRecordIsRefusedWhole) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> bad[] = {
      {"only record without its NUL", "a=1"s},
      {"last record without its NUL", "a=1\0b=2"s},
      {"empty record", "a=1\0\0"s},
      {"record without =", "a=1\0b\0"s},
      {"empty key", "=1\0"s},
  };
  for (const auto& [what, payload] : bad) {
    SCOPED_TRACE(what);
    write_flash(sealed(payload));
    auto copy = nvram_flash_read();
    EXPECT_FALSE(copy.valid);
    EXPECT_EQ(copy.error, "malformed record");
    EXPECT_TRUE(copy.settings.empty());
  }
  write_flash(sealed("a=1\0b=\0c==x\0"s));
  auto copy = nvram_flash_read();
  EXPECT_TRUE(copy.valid);
  EXPECT_EQ(copy.settings, (Pairs{{"a", "1"}, {"b", ""}, {"c", "=x"}}));
  write_flash(sealed(""));
  EXPECT_TRUE(nvram_flash_read().valid);
}

// A copy from a build with more room is loaded whole; the store may then
// shrink but not grow.
TEST_F(NvramFlash, CopyBeyondTheCapacityLoadsWhole) {
  Pairs big;
  for (int i = 0; i < 20; ++i) big.emplace_back("big" + std::to_string(i), std::string(64 * 1024UL, 'b'));
  write_flash(make_copy(big));
  reboot();
  EXPECT_EQ(nvram_getall().size(), big.size());
  const std::size_t used = nvram_size();
  EXPECT_GT(used, std::size_t{QN_NVRAM_SPACE});
  EXPECT_EQ(nvram_set("new", "x"), -1);
  EXPECT_EQ(nvram_set("big0", "small"), 0);
  EXPECT_EQ(nvram_size(), used - 64 * 1024UL + 5);
  EXPECT_EQ(nvram_unset("big1"), 0);
}

// A commit killed at any moment leaves the old or the new copy, whole.
TEST_F(NvramFlash, CommitKilledAtAnyMomentLeavesALoadableCopy) {
  // A commit killed inside the store's transaction leaves the store's lock
  // to the kernel's robust-futex release, which the emulator lacks: the
  // next commit would wait for it for ever.
  if (auto r = qntest::emulation_skip_reason("robust mutexes (set_robust_list)"); !r.empty())
    GTEST_SKIP() << r;
  Pairs base;
  for (int i = 0; i < 300; ++i) base.emplace_back("filler" + std::to_string(i), std::string(1000, 'f'));
  ASSERT_EQ(nvram_set_all(base), 0);
  ASSERT_EQ(nvram_commit(), 0);
  Pairs old = nvram_flash_read().settings;

  auto commit_in_child = [] { return nvtest::fork_child([] { return nvram_commit() == 0 ? 0 : 1; }); };
  // Kill delays spread over the life of such a child.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(qntest::Sandbox::wait(commit_in_child()), 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - t0).count() / 5;
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> delay(0, span * 3 / 2 + 1);

  int killed = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(nvram_set("generation", std::to_string(i)), 0);
    Pairs now = nvram_getall();
    pid_t pid = commit_in_child();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    if (qntest::Sandbox::wait(pid) == 128 + SIGKILL) ++killed;
    auto copy = nvram_flash_read();
    ASSERT_TRUE(copy.valid) << "try " << i << ": " << copy.error;
    ASSERT_TRUE(copy.settings == old || copy.settings == now) << "try " << i;
    old = copy.settings;
  }
  RecordProperty("killed_before_exit", killed);
  // Left-over temporary files are cleared by the next commit.
  ASSERT_EQ(nvram_commit(), 0);
  auto names = std::filesystem::directory_iterator(sb_.path("/etc/nvram"));
  std::vector<std::string> left;
  for (const auto& e : names) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"nvram.bin"});
}

TEST_F(NvramFlash, BackgroundCommitReturnsAndCompletes) {
  nvram_set("a", "1");
  nvram_async_commit();
  // The caller has no child left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // The caller's own handle on the store is intact.
  EXPECT_EQ(nvram_set("b", "2"), 0);
  EXPECT_EQ(nvram_get("a"), "1");
  nvram_async_commit();
  // Wait (without bound; the test's time-out catches a hang) for the copy.
  Pairs want = {{"a", "1"}, {"b", "2"}};
  while (nvram_flash_read().settings != want) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(nvram_get("b"), "2");
}

}  // namespace
