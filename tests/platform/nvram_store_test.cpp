// The settings store used in-process: reads and writes, the capacity, the
// dependency records, the factory defaults and the file writers.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

class NvramStore : public ::testing::Test {
 protected:
  // The order of the two members matters: in_ is built from sb_, so sb_ has to be constructed
  // first and destroyed last.
  qntest::Sandbox sb_;
  qntest::InProcess in_{sb_};
};

// Recounts the size from the settings themselves, as key, '=', value and NUL, to check the count
// that nvram_size() returns.
std::size_t counted_size() {
  std::size_t n = 0;
  for (const auto& [k, v] : nvram_getall()) n += k.size() + 1 + v.size() + 1;
  return n;
}

TEST_F(NvramStore, ReadOperationsOnSetEmptyAndUnsetKeys) {
  using Probe = std::function<int()>;
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // value of "k" before the probe
    Probe probe;
    int want;
  };
  // An unset key counts as empty for nvram_empty but matches no text, not even "". Numbers are
  // compared as text, so "042" does not match 42, while nvram_geti parses, gives 0 for junk and
  // stops at the largest int.
  const Case cases[] = {
      {"exists set", "1", [] { return nvram_exists("k"); }, 1},
      {"exists empty", "", [] { return nvram_exists("k"); }, 1},
      {"exists unset", std::nullopt, [] { return nvram_exists("k"); }, 0},
      {"empty set", "1", [] { return nvram_empty("k"); }, 0},
      {"empty empty", "", [] { return nvram_empty("k"); }, 1},
      {"empty unset", std::nullopt, [] { return nvram_empty("k"); }, 1},
      {"match", "1", [] { return nvram_match("k", "1"); }, 1},
      {"match whole value", "10", [] { return nvram_match("k", "1"); }, 0},
      {"match unset is neither 1 nor 0", std::nullopt, [] { return nvram_match("k", "0"); }, 0},
      {"match unset is not empty", std::nullopt, [] { return nvram_match("k", ""); }, 0},
      {"invmatch", "1", [] { return nvram_invmatch("k", "0"); }, 1},
      {"invmatch unset", std::nullopt, [] { return nvram_invmatch("k", "0"); }, 1},
      {"matchi", "42", [] { return nvram_matchi("k", 42); }, 1},
      {"matchi text", "042", [] { return nvram_matchi("k", 42); }, 0},
      {"invmatchi", "1", [] { return nvram_invmatchi("k", 1); }, 0},
      {"geti", "-17", [] { return nvram_geti("k"); }, -17},
      {"geti junk", "abc", [] { return nvram_geti("k"); }, 0},
      {"geti unset", std::nullopt, [] { return nvram_geti("k"); }, 0},
      {"geti clamps", "99999999999", [] { return nvram_geti("k"); }, 2147483647},
      {"nvhas word", "eth0 wlan0 wlan1", [] { return nvhas("k", "wlan0"); }, 1},
      {"nvhas no prefix", "eth0 wlan01", [] { return nvhas("k", "wlan0"); }, 0},
      {"default_match set", "a", [] { return nvram_default_match("k", "a", "b"); }, 1},
      {"default_match unset", std::nullopt, [] { return nvram_default_match("k", "b", "b"); }, 1},
      {"default_matchi unset", std::nullopt, [] { return nvram_default_matchi("k", 3, 3); }, 1},
      {"default_geti set", "5", [] { return nvram_default_geti("k", 9); }, 5},
  };
  // All cases share the key "k", so each one first sets or removes it and does not depend on the
  // case before.
  for (const auto& c : cases) {
    if (c.stored)
      ASSERT_EQ(nvram_set("k", *c.stored), 0);
    else
      ASSERT_EQ(nvram_unset("k"), 0);
    EXPECT_EQ(c.probe(), c.want) << c.what;
  }
  // Reading with a default does not store it; the _get form does.
  nvram_unset("k");
  nvram_default_match("k", "x", "y");
  EXPECT_FALSE(nvram_exists("k"));
  // Here the default is written to the store, so the call changes what later readers see.
  EXPECT_EQ(nvram_default_get("k", "dflt"), "dflt");
  EXPECT_EQ(nvram_get("k"), "dflt");
  EXPECT_EQ(nvram_default_geti("n", 7), 7);
  EXPECT_EQ(nvram_get("n"), "7");
}

TEST_F(NvramStore, WritesKeepTheByteCountAndOrder) {
  EXPECT_EQ(nvram_size(), 0u);
  EXPECT_EQ(nvram_set("wlan0_mode", "ap"), 0);
  EXPECT_EQ(nvram_seti("b", 12), 0);
  // The value comes first, then a printf-style format for the key: this sets "if_3" to "x".
  EXPECT_EQ(nvram_nset("x", "%s_%d", "if", 3), 0);
  EXPECT_EQ(nvram_nget("%s_%d", "if", 3), "x");
  // The prefix is the second argument; the key read is "wlan0_mode".
  EXPECT_EQ(nvram_prefix_get("mode", "wlan0"), "ap");
  EXPECT_EQ(nvram_set("a", "with = and\nnewline"), 0);
  // Replacing a value must take the old length off the count: "12" to "replaced" adds 6 bytes, not
  // 8.
  EXPECT_EQ(nvram_set("b", "replaced"), 0);
  EXPECT_EQ(nvram_size(), counted_size());
  auto all = nvram_getall();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (std::pair<std::string, std::string>{"a", "with = and\nnewline"}));
  EXPECT_EQ(all[1].first, "b");
  EXPECT_EQ(all[2].first, "if_3");
  EXPECT_EQ(nvram_unset("b"), 0);
  EXPECT_EQ(nvram_unset("b"), 0);
  EXPECT_EQ(nvram_safe_unset("never"), 0);
  EXPECT_EQ(nvram_size(), counted_size());
  // When a batch names a key twice the last value wins, and the key is counted once.
  EXPECT_EQ(nvram_set_all({{"m", "1"}, {"n", "2"}, {"m", "3"}}), 0);
  EXPECT_EQ(nvram_get("m"), "3");
  EXPECT_EQ(nvram_size(), counted_size());
  EXPECT_EQ(nvram_clear(), 0);
  EXPECT_EQ(nvram_size(), 0u);
  EXPECT_TRUE(nvram_getall().empty());
}

TEST_F(NvramStore, InvalidKeysAndNulValuesAreRefusedWithoutAWrite) {
  nvram_set("keep", "1");
  // The generation goes up by one with each write that changes the store, so an equal number later
  // proves that nothing was written.
  auto gen = nvram_generation();
  // Keys may not be empty, hold blanks, tabs or '=', start with '#', or be 256 bytes long. An '='
  // would move the split between key and value, and '#' starts a comment in an import file.
  for (const std::string& key : {std::string(), std::string("a b"), std::string("a=b"),
                          std::string("#c"), std::string(256, 'k'), std::string("t\tab")}) {
    EXPECT_EQ(nvram_set(key, "v"), -1) << key;
    EXPECT_FALSE(nvram_error().empty());
  }
  // The explicit length keeps the NUL inside the value; a plain C string would end after "a" and
  // be accepted.
  EXPECT_EQ(nvram_set("k", std::string_view("a\0b", 3)), -1);
  EXPECT_EQ(nvram_set_all({{"fine", "1"}, {"bad key", "2"}}), -1);
  // The valid pair came first in the batch, so its absence shows that the whole batch was dropped.
  EXPECT_FALSE(nvram_exists("fine"));
  // Rewriting a value it already has, or removing an absent key, is no write.
  nvram_set("keep", "1");
  nvram_unset("absent");
  EXPECT_EQ(nvram_generation(), gen);
  nvram_set("keep", "2");
  EXPECT_EQ(nvram_generation(), gen + 1);
}

TEST_F(NvramStore, CapacityRefusalLosesNothing) {
  const std::string big(64 * 1024UL, 'v');
  std::vector<std::string> stored;
  int i = 0;
  for (;; ++i) {
    std::string key = "big" + std::to_string(i);
    if (nvram_set(key, big) != 0) break;
    stored.push_back(key);
    // Stops the test if the store never refuses.
    ASSERT_LT(i, 100);
  }
  EXPECT_NE(nvram_error().find("capacity"), std::string::npos) << nvram_error();
  EXPECT_FALSE(nvram_exists("big" + std::to_string(i)));
  std::size_t used = nvram_size();
  EXPECT_LE(used, std::size_t{QN_NVRAM_SPACE});
  EXPECT_EQ(used, counted_size());
  // Fill to the last byte, then one more byte is refused.
  std::size_t left = QN_NVRAM_SPACE - used;
  // The key "f" costs 3 bytes with its '=' and NUL, so the length left - 3 below fills the room
  // exactly. This check keeps that subtraction from wrapping around.
  ASSERT_GE(left, 5u);
  EXPECT_EQ(nvram_set("f", std::string(left - 3, 'x')), 0);
  EXPECT_EQ(nvram_size(), std::size_t{QN_NVRAM_SPACE});
  EXPECT_EQ(nvram_set("f", std::string(left - 2, 'x')), -1);
  EXPECT_EQ(nvram_get("f")->size(), left - 3);
  // Even an empty value costs 3 bytes under a one-letter key, and none are left.
  EXPECT_EQ(nvram_set("g", ""), -1);
  // A batch is checked as a whole: what the first pair frees is not enough.
  EXPECT_EQ(nvram_set_all({{"big0", "small"}, {"h", big + big}}), -1);
  EXPECT_TRUE(nvram_get("big0") == big);
  // Shrinking a value always fits and frees room.
  EXPECT_EQ(nvram_set("big0", "small"), 0);
  EXPECT_EQ(nvram_set("g", ""), 0);
  // Starts at 1 because big0 was shrunk above.
  for (std::size_t j = 1; j < stored.size(); ++j) EXPECT_TRUE(nvram_get(stored[j]) == big) << stored[j];
  EXPECT_EQ(nvram_size(), counted_size());
}

TEST_F(NvramStore, RecordsAreKeptPerList) {
  // The two lists share two keys, so one change has to be reported once to each of them.
  const std::string telnetd = "telnetd_enable http_username http_passwd";
  const std::string sshd = "sshd_enable http_username http_passwd sshd_port";
  nvram_set("http_passwd", "old");
  struct Step {
    std::function<void()> action;
    const std::string* list;
    int want;
    const char* what;
  };
  // The lambda copies only the pointers, which is enough because the steps pass string literals.
  auto set = [](const char* k, const char* v) { return [=] { nvram_set(k, v); }; };
  auto none = [] {};
  // The steps build on each other: every check also records the current values for its list, so a
  // step's result depends on those before it and the order must stay.
  const Step steps[] = {
      {none, &telnetd, 1, "never recorded"},
      {none, &sshd, 1, "never recorded"},
      {none, &telnetd, 0, "recorded"},
      {none, &sshd, 0, "recorded"},
      {set("http_passwd", "new"), &telnetd, 1, "shared key changed"},
      {none, &sshd, 1, "the other list sees the same change"},
      {none, &telnetd, 0, "recorded again"},
      {none, &sshd, 0, "recorded again"},
      {set("sshd_port", "22"), &telnetd, 0, "key of the other list"},
      {none, &sshd, 1, "unset to 22"},
      {set("sshd_port", ""), &sshd, 1, "22 to empty"},
      {[] { nvram_unset("sshd_port"); }, &sshd, 1, "empty to unset"},
      {[&] { nvram_delstates(telnetd); }, &telnetd, 1, "forgotten"},
      {none, &sshd, 0, "untouched by the other list's delstates"},
  };
  for (const auto& s : steps) {
    s.action();
    // Unset, empty and "22" are three different states in a record, so moving between any two of
    // them counts as a change.
    EXPECT_EQ(nvram_states(*s.list), s.want) << s.what << " (" << *s.list << ")";
  }
  // A skipped start is read-only.
  auto gen = nvram_generation();
  EXPECT_EQ(nvram_states(telnetd), 0);
  EXPECT_EQ(nvram_states(sshd), 0);
  // Forgetting a list that has no record succeeds and writes nothing.
  EXPECT_EQ(nvram_delstates("never recorded list"), 0);
  EXPECT_EQ(nvram_generation(), gen);
  // One key is the one-key list; blanks between keys do not matter.
  EXPECT_EQ(nvram_state_change("static_leases"), 1);
  EXPECT_EQ(nvram_states("static_leases"), 0);
  nvram_set("static_leases", "aa:bb=host=10.0.0.2");
  EXPECT_EQ(nvram_state_change("static_leases"), 1);
  // The list is recognised in spite of its extra blanks; taken as a new one it would give 1.
  EXPECT_EQ(nvram_states("  telnetd_enable   http_username http_passwd "), 0);
  // An empty list has no key that could differ, so it gives 0 without ever having been recorded.
  EXPECT_EQ(nvram_states(""), 0);
}

TEST_F(NvramStore, LongListsAreRecordedToo) {
  std::string a, b;
  for (int i = 0; i < 40; ++i) {
    a += "watched_setting_nr_" + std::to_string(i) + " ";
    b += "watched_setting_nr_" + std::to_string(i) + " ";
  }
  b += "one_more";
  // LMDB keys are limited to 511 bytes by default, and list a has 870. Since b starts with all of
  // a, a record kept under a shortened list would mix up the two.
  ASSERT_GT(a.size(), 600u);
  EXPECT_EQ(nvram_states(a), 1);
  EXPECT_EQ(nvram_states(b), 1);
  EXPECT_EQ(nvram_states(a), 0);
  nvram_set("one_more", "x");
  EXPECT_EQ(nvram_states(a), 0);
  EXPECT_EQ(nvram_states(b), 1);
  // This key stands at the very end of a, so the comparison must cover the whole list.
  nvram_set("watched_setting_nr_39", "x");
  EXPECT_EQ(nvram_states(a), 1);
}

TEST_F(NvramStore, LoadDefaultsFillsOnlyUnsetKeysInOneWrite) {
  const auto& defs = nvram_defaults();
  ASSERT_FALSE(defs.empty());
  const auto& [k0, v0] = defs.front();
  // One key gets a value that differs from its default, to show that loading leaves it alone.
  nvram_set(k0, v0 + "-mine");
  auto gen = nvram_generation();
  load_defaults();
  // All missing keys go in with a single write, however many there are.
  EXPECT_EQ(nvram_generation(), gen + 1);
  EXPECT_EQ(nvram_get(k0), v0 + "-mine");
  for (std::size_t i = 1; i < defs.size(); ++i) EXPECT_EQ(nvram_get(defs[i].first), defs[i].second);
  EXPECT_EQ(nvram_get("lan_ipaddr"), "192.168.1.1");
  EXPECT_EQ(nvram_get("nvram_ver"), "9");
  free_defaults();
  // Freeing the defaults does not move the table: the same object is returned, so the reference
  // taken above still refers to it.
  EXPECT_EQ(&nvram_defaults(), &defs);
}

TEST_F(NvramStore, ValueWritersWriteTheValueExactly) {
  // The value mixes both kinds of line end and has none at its end, so a converted or added
  // newline would show.
  const std::string v = "-----BEGIN KEY-----\nabc\r\n-----END KEY-----";
  nvram_set("secret", v);
  // Mind the argument order: this writer takes the path before the key, the next two take the key
  // first.
  EXPECT_EQ(write_nvram("/tmp/a.pem", "secret", 0600), 0);
  EXPECT_EQ(writenvram("secret", "/tmp/b.pem"), 0);
  // An unset key is no error; it leaves an empty file.
  EXPECT_EQ(nvram2file("unset_key", "/tmp/c"), 0);
  EXPECT_EQ(sb_.read("/tmp/a.pem"), v);
  EXPECT_EQ(sb_.mode("/tmp/a.pem"), 0600u);
  EXPECT_EQ(sb_.read("/tmp/b.pem"), v);
  EXPECT_EQ(sb_.read("/tmp/c"), "");
  // The other writers find the sandbox by themselves, but fopen does not, so the path is mapped
  // here.
  std::FILE* f = std::fopen(sb_.path("/tmp/d").c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fwritenvram("secret", f), 0);
  // Closing flushes the stream; before that the file could still lack the value.
  std::fclose(f);
  EXPECT_EQ(sb_.read("/tmp/d"), v);
}

TEST_F(NvramStore, StoreFilesAreOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the modes below are those the store asks for. The
  // old mask is put back right after the writes because it applies to the whole process.
  mode_t old = ::umask(0);
  nvram_set("http_passwd", "secret");
  EXPECT_EQ(nvram_commit(), 0);
  ::umask(old);
  EXPECT_EQ(sb_.mode("/tmp/nvram"), 0700u);
  EXPECT_EQ(sb_.mode("/tmp/nvram/data.mdb"), 0600u);
  EXPECT_EQ(sb_.mode("/tmp/nvram/lock.mdb"), 0600u);
  EXPECT_EQ(sb_.mode("/etc/nvram"), 0700u);
  EXPECT_EQ(sb_.mode("/etc/nvram/nvram.bin"), 0600u);
}

}  // namespace
