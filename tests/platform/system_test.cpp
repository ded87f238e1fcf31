// The seam and the utility layer: quoting, list entries, and what the
// sandbox backend records and guarantees.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/netstate.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"
#include "tests/common/lines.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::host_file;
using qntest::Lines;

TEST(Quoting, PosixSingleQuotes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Text made of harmless characters stays as it is; anything else goes between single quotes. A
  // quote inside closes the string, adds \' and opens it again, so it's becomes 'it'\''s'. An
  // empty word becomes '' or it would vanish from the command.
  const Case cases[] = {
      {"", "''"},
      {"plain-word_1.2:3,4/5@6%7+8=9", "plain-word_1.2:3,4/5@6%7+8=9"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$(reboot)", "'$(reboot)'"},
      {"a;b", "'a;b'"},
      {"`x`", "'`x`'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::shell_quote(c.in), c.out) << c.in;
  // Words are quoted one by one, so the blank in "x y" stays inside its argument and the empty
  // last argument survives.
  EXPECT_EQ(sys::join_quoted({"iptables", "-A", "x y", ""}), "iptables -A 'x y' ''");
}

TEST(Entries, FieldsOfEveryEntryForm) {
  struct Case {
    std::string_view entry;
    std::string_view seps;
    int idx;
    std::string_view want;
  };
  // An index past the end or below zero gives an empty field, the same as a field that is present
  // but empty: "br1>On" at 2 and "a>>c" at 1 look alike to the caller.
  const Case cases[] = {
      // ">"-joined entries (bridges, bridgesif, vlan_tags, mdhcpd ...)
      {"br1>On>32768>1500>15>20", ENTRY_SEPS, 0, "br1"},
      {"br1>On>32768>1500>15>20", ENTRY_SEPS, 5, "20"},
      {"br1>On", ENTRY_SEPS, 2, ""},
      {"a>>c", ENTRY_SEPS, 1, ""},
      {"a>>c", ENTRY_SEPS, 2, "c"},
      // ":"-joined entries ending in a colon (static routes)
      {"10.0.0.0:255.0.0.0:192.168.1.2:1:br0:", ENTRY_SEPS, 4, "br0"},
      {"10.0.0.0:255.0.0.0:192.168.1.2:1:br0:", ENTRY_SEPS, 5, ""},
      {"10.0.0.0:255.0.0.0:192.168.1.2:1:br0:", ENTRY_SEPS, 6, ""},
      // forward lists mix ':' and '>'
      {"web:on:tcp:80:80>192.168.1.10", ENTRY_SEPS, 4, "80"},
      {"web:on:tcp:80:80>192.168.1.10", ENTRY_SEPS, 5, "192.168.1.10"},
      // explicit separators
      {"1.2.3.0>255.255.255.0<1.2.3.1,0:br0", "><:,", 2, "1.2.3.1"},
      {"1.2.3.0>255.255.255.0<1.2.3.1,0:br0", "><:,", 4, "br0"},
      {"no-separators", ENTRY_SEPS, 0, "no-separators"},
      {"no-separators", ENTRY_SEPS, 1, ""},
      {"", ENTRY_SEPS, 0, ""},
      {"a>b", ENTRY_SEPS, -1, ""},
  };
  // The call takes the index before the separators, the reverse of their order in Case.
  for (const auto& c : cases)
    EXPECT_EQ(getentrybyidx_d(c.entry, c.idx, c.seps), c.want) << c.entry << " #" << c.idx;
  EXPECT_EQ(getentrybyidx("x>y", 1), "y");
  EXPECT_EQ(getentrycount("a>b>c"), 3);
  // A separator at the end opens one more, empty field, so "a:b:" counts 3. The empty string
  // counts 0, although its field 0 can be asked for.
  EXPECT_EQ(getentrycount("a:b:"), 3);
  EXPECT_EQ(getentrycount(""), 0);
}

TEST(Entries, WordsOfLists) {
  // Runs of blanks, tabs and newlines count as one separator, and those at either end add no empty
  // words.
  EXPECT_EQ(foreach_words("  a b\t\tc\n d  "), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(foreach_words("   ").empty());
  EXPECT_EQ(foreach_first("eth0 eth1 eth2"), "eth0");
  EXPECT_EQ(foreach_last("eth0 eth1 eth2"), "eth2");
  EXPECT_EQ(foreach_last(""), "");
  // The check is about control characters, tab included, and not about the shell: text that passes
  // can still hold ; or $( and needs quoting before it goes into a shell line.
  EXPECT_TRUE(is_single_line("plain text, with ; and $(x)"));
  for (const char* bad : {"a\nb", "a\rb", "a\tb", "\x1b[0m", "del\x7f"})
    EXPECT_FALSE(is_single_line(bad)) << bad;
}

// The one field splitter, on the edge each of its callers depends on.
TEST(Entries, FieldsKeepEmptiesAndTheTailRuleIsTheCallers) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* caller;
    std::string_view text, sep;
    Tail tail;
    V want;
  };
  const Case cases[] = {
      // An empty day between commas is a field, and the day list is refused.
      {"schedule days", "1,,3", ",", Tail::Keep, {"1", "", "3"}},
      {"empty text", "", ",", Tail::Keep, {""}},
      // A record line ending in its separator names no peer.
      {"pppoe peer records", "1\t\t2\t\t", "\t\t", Tail::Keep, {"1", "2", ""}},
      {"pppoe session records", "201\tppp0", "\t", Tail::Keep, {"201", "ppp0"}},
      // Service records and group names: a list may end in its separator.
      {"restriction records", "a<&nbsp;><&nbsp;>b<&nbsp;>", "<&nbsp;>", Tail::NonEmpty,
       {"a", "", "b"}},
      {"restriction records, open end", "a<&nbsp;>b", "<&nbsp;>", Tail::NonEmpty, {"a", "b"}},
      {"restriction records, empty", "", "<&nbsp;>", Tail::NonEmpty, {}},
      // Web patterns count only with the separator after them.
      {"restriction patterns", "a<&nbsp;>b", "<&nbsp;>", Tail::Closed, {"a"}},
      // dnsmasq skips the empty names; a MAC list with an empty one is refused.
      {"listen names", "a,,b,", ",", Tail::Keep, {"a", "", "b", ""}},
      // Maintenance and shaping entries: the last may stand without its "|".
      {"maintenance entries", "1 2 3 4 |5 6", "|", Tail::Keep, {"1 2 3 4 ", "5 6"}},
      {"shaping entries", "a b|", "|", Tail::Keep, {"a b", ""}},
      // The interface renames keep every blank of a value where it was.
      {"renamed words", " ath0  x ", " ", Tail::Keep, {"", "ath0", "", "x", ""}},
      // A policy address with an empty number is no address.
      {"policy address", "10.1.2.", ".", Tail::Keep, {"10", "1", "2", ""}},
      // A rule file's last line may lack its newline, and one that has it
      // is followed by an empty line, which is skipped.
      {"rule file lines", "*nat\nCOMMIT\n", "\n", Tail::Keep, {"*nat", "COMMIT", ""}},
      {"dialect lines", "a\nb", "\n", Tail::Keep, {"a", "b"}},
      // A flash copy's last record must end in its NUL: here it does not.
      {"flash records", std::string_view("a=1\0b=2", 7), std::string_view("\0", 1), Tail::Keep,
       {"a=1", "b=2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.sep, c.tail), c.want) << c.caller;
  // Any one character of a set separates.
  const Case any[] = {
      {"entry fields", "a>b:>c", ">:", Tail::Keep, {"a", "b", "", "c"}},
      {"entry fields, empty", "", ">:", Tail::Keep, {""}},
      // A secret list's account with no user still has its secret second.
      {"secret accounts", ":s3cret:0.0.0.0:on", ":", Tail::Keep, {"", "s3cret", "0.0.0.0", "on"}},
      {"secret entries", "a b\n\nc", "\n", Tail::Keep, {"a b", "", "c"}},
      {"lines", "a\n\nb\n", "\n", Tail::NonEmpty, {"a", "", "b"}},
      // A port mapping's protocol and state may follow ':' or ','.
      {"port mappings", "5001:tcp,on", ":,", Tail::Keep, {"5001", "tcp", "on"}},
  };
  for (const auto& c : any) EXPECT_EQ(split(c.text, AnyOf{c.sep}, c.tail), c.want) << c.caller;
  // A walk over the fields stops at the first one its test refuses.
  V asked;
  const auto up_to_x = [&asked](std::string_view f) {
    asked.push_back(f);
    return f != "x";
  };
  EXPECT_FALSE(all_fields("1.x.3", ".", up_to_x));
  EXPECT_EQ(asked, (V{"1", "x"}));
  asked.clear();
  EXPECT_TRUE(all_fields("1>2:", AnyOf{">:"}, up_to_x, Tail::Closed));
  EXPECT_EQ(asked, (V{"1", "2"}));
  EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("\n"), (V{""}));
  EXPECT_TRUE(split_lines("").empty());
  // Words: the store's dependency lists keep a carriage return in a name.
  EXPECT_EQ(words("a\rb  c\n", " \t\n"), (V{"a\rb", "c"}));
  EXPECT_EQ(words("a\rb  c\n"), (V{"a", "b", "c"}));
  // The sandbox's route table has no empty routes, a path no empty steps.
  EXPECT_EQ(words("a b\n\nc\n", "\n"), (V{"a b", "c"}));
  EXPECT_EQ(words("/a//./b/", "/"), (V{"a", ".", "b"}));
}

// One word splitter, two quotings: the rule file's and the traced
// command line's.
TEST(Entries, QuotedWordsAsTheirReaderReadsThem) {
  using W = std::vector<std::string>;
  struct Case {
    std::string_view line;
    Quoting q;
    W want;
  };
  const Case cases[] = {
      // Each Restore row as iptables-restore loaded it (iptables-save of a
      // comment match holding the line's words).
      {"-A  x \"a b\" \"\" c\"d e\"f", Quoting::Restore, {"-A", "x", "a b", "", "cd e", "f"}},
      {"-A\tx 'y z'", Quoting::Restore, {"-A", "x", "'y", "z'"}},
      {"a\\ b \"c\\\" d", Quoting::Restore, {"a\\", "b", "c\" d"}},
      {"a \"b c", Quoting::Restore, {"a", "b c"}},
      {"\"a\\\"b c\" d", Quoting::Restore, {"a\"b c", "d"}},
      {"a\\\"b c", Quoting::Restore, {"a\\b c"}},
      {"\"a\\\\b\" a\\\\b \"a\\b\"", Quoting::Restore, {"a\\b", "a\\\\b", "ab"}},
      {"\"a\"\"b\" a\"b\"c", Quoting::Restore, {"a", "b", "ab", "c"}},
      {"\"a\\\\\"b c\"", Quoting::Restore, {"a\\", "b", "c"}},
      {"x \"a\\", Quoting::Restore, {"x", "a"}},
      {"exec a 'b c' '' 'it'\\''s'", Quoting::Shell, {"exec", "a", "b c", "", "it's"}},
      {"a\tb \"c d\"", Quoting::Shell, {"a\tb", "\"c", "d\""}},
      {"a\\ b 'c\\d' e\\", Quoting::Shell, {"a b", "c\\d", "e\\"}},
      {"a 'b c", Quoting::Shell, {"a", "b c"}},
      {"", Quoting::Shell, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_words(c.line, c.q), c.want) << c.line;
  // A command line as the seam traces it reads back as its words.
  const W argv = {"echoer", "a b", "it's", "", "tab\there", "back\\slash", "$(x)"};
  std::string line;
  for (const auto& w : argv) line += (line.empty() ? "" : " ") + shell_quote(w);
  EXPECT_EQ(quoted_words(line, Quoting::Shell), argv) << line;
}

TEST(Debug, CategoriesChosenByTheEnvironment) {
  struct Case {
    const char* env;
    int category;
    bool shown;
  };
  // Categories are compared as whole numbers, so "12" does not switch on 2. The value "1" shows
  // category 7 too, and a comma at the end does no harm.
  for (const auto& c : std::initializer_list<Case>{
           {"1", 7, true}, {"2,5", 2, true}, {"2,5", 5, true}, {"2,5", 3, false},
           {"3 2", 2, true}, {"12", 2, false}, {"2,", 2, true}}) {
    ::setenv("QN_DEBUG", c.env, 1);
    // The variable changes on each round within one process, so the answer must follow its current
    // value and not one kept from the first call.
    EXPECT_EQ(qn_debug_enabled(c.category), c.shown) << c.env << " " << c.category;
  }
  ::unsetenv("QN_DEBUG");
}

TEST(Entries, LinesAndTrimming) {
  using V = std::vector<std::string_view>;
  // A newline ends a line and does not start another, so the final one adds no empty entry, while
  // the blank line in the middle is kept.
  EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\nlast"), (V{"a", "last"}));
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(trim(" \t value with blanks \r"), "value with blanks");
  EXPECT_EQ(trim(" \t\r"), "");
  EXPECT_EQ(sys::base_name("/tmp/udhcpc"), "udhcpc");
  EXPECT_EQ(sys::base_name("service"), "service");
  EXPECT_EQ(sys::base_name("/sbin/"), "");
}

// Members are built in the order they are declared and destroyed in reverse, so the sandbox is
// there before `in` attaches to it and outlives it. Swapping the two would break that.
class SandboxSeam : public ::testing::Test {
 protected:
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
};

TEST_F(SandboxSeam, PathsStayUnderTheRoot) {
  EXPECT_EQ(sys::host_path("/tmp/.ipt"), sb.root() + "/tmp/.ipt");
  // The first ".." leaves /tmp and the other two stay at the root, as in a chroot, so the result
  // is /etc/passwd below the sandbox root.
  EXPECT_EQ(sys::host_path("/tmp/../../../etc/passwd"), sb.root() + "/etc/passwd");
  EXPECT_EQ(sys::host_path("/"), sb.root() + "/");
  ASSERT_TRUE(sys::write_file("/tmp/../../x", "v"));
  EXPECT_EQ(sb.read("/x"), "v");
}

TEST_F(SandboxSeam, CommandsAreRecordedAndOnlyFakesRun) {
  sb.add_fake("echoer", "echo \"args:$*\"; echo err >&2; exit 3\n");
  std::string out;
  sys::RunOptions o;
  o.output = &out;
  // The fake is found by the last part of the path. Its standard error is not in `out`, because
  // output_errors was not set.
  EXPECT_EQ(sys::run({"/usr/sbin/echoer", "a b", "it's"}, o), 3);
  EXPECT_EQ(out, "args:a b it's\n");
  EXPECT_EQ(eval_va("rm", "-rf", "/"), 0) << "an unknown program succeeds without running";
  // The line would create a file if a shell ran it; the missing file below shows that it was
  // recorded and nothing more.
  EXPECT_EQ(sysprintf("echo %s > /tmp/shell_ran", shell_quote("x y")), 0);
  EXPECT_FALSE(sb.exists("/tmp/shell_ran"));
  // Only lines of the kinds asked for are returned, in the order they happened.
  EXPECT_EQ(sb.trace_lines({"exec", "shell"}),
            (std::vector<std::string>{"exec /usr/sbin/echoer 'a b' 'it'\\''s'", "exec rm -rf /",
                                      "shell echo 'x y' > /tmp/shell_ran"}));
}

// A secret setting's value (or an account's secret of a list) never
// reaches the log or a traced command, whatever line would carry it; the
// same text for a setting that is no secret is kept.
TEST_F(SandboxSeam, SecretSettingsNeverReachTheLogOrTheTrace) {
  sb.set_all({{"ppp_passwd", "isp-s3cret"},
              {"pppoeserver_chaps", "carol:chap-s3cret:0.0.0.0:on"},
              {"pptpd_auth", "alice * pptp-s3cret *"},
              {"wlan0.1_wpa_psk", "guest-passphrase"},
              {"snmpd_rocommunity", "r"},
              {"ppp_username", "isp-user"}});
  // This process reads its settings, as every handler does: the filter
  // uses the store only once it is open.
  ASSERT_EQ(nvram_safe_get("ppp_passwd"), "isp-s3cret");
  ASSERT_TRUE(nvram_secret("wlan0.1_wpa_psk"));
  ASSERT_FALSE(nvram_secret("ppp_username"));
  ASSERT_FALSE(nvram_secret("pptp_pass"));  // the pass-through switch
  sys::log("pppd", "login isp-user:isp-s3cret failed");
  sys::log("hostapd", "guest-passphrase and pptp-s3cret, chap-s3cret");
  EXPECT_EQ(eval_va("pppd", "user", "isp-user", "password", "isp-s3cret", "--psk=guest-passphrase"), 0);
  val::refuse_entry("pppoe-server", "pppoeserver_chaps", "carol:chap-s3cret:0.0.0.0:on", "not used");
  EXPECT_EQ(sb.trace_lines({"log", "exec"}),
            (Lines{"log pppd: login isp-user:<hidden> failed",
                   "log hostapd: <hidden> and <hidden>, <hidden>",
                   "exec pppd user isp-user password '<hidden>' '--psk=<hidden>'",
                   "log pppoe-server: pppoeserver_chaps: an entry left out: not used"}));
  // Values shorter than four bytes are not looked for: "r" stays.
  sys::log("snmpd", "ready");
  EXPECT_EQ(sb.trace_lines({"log"}).back(), "log snmpd: ready");
}

// The filter keeps the secrets it found until the store changes: a secret
// set after it was filled, by another process or by this one, is hidden
// from the next line on, and one no longer set is not looked for. What it
// found in a store this process had open before (here another router's,
// as far along in its commits) is no guide to the one open now.
TEST_F(SandboxSeam, SecretSetAfterTheFilterWasFilledIsHiddenToo) {
  {
    qntest::Sandbox other;
    qntest::InProcess there{other};
    other.set("ppp_passwd", "other-s3cret");
    ASSERT_EQ(nvram_safe_get("ppp_passwd"), "other-s3cret");
    sys::log("pppd", "other-s3cret");
    ASSERT_EQ(other.trace_lines({"log"}), (Lines{"log pppd: <hidden>"}));
  }
  sb.set("ppp_passwd", "early-s3cret");
  ASSERT_EQ(nvram_safe_get("ppp_passwd"), "early-s3cret");
  sys::log("pppd", "early-s3cret first");
  ASSERT_EQ(sb.nvram({"set", "ppp_passwd_1=late-s3cret"}).status, 0);
  sys::log("pppd", "late-s3cret from another process");
  ASSERT_EQ(nvram_set("wlan0_wpa_psk", "own-passphrase"), 0);
  sys::log("hostapd", "own-passphrase set here, early-s3cret still");
  ASSERT_EQ(sb.nvram({"unset", "ppp_passwd"}).status, 0);
  sys::log("pppd", "early-s3cret no longer a secret");
  EXPECT_EQ(sb.trace_lines({"log"}),
            (Lines{"log pppd: <hidden> first", "log pppd: <hidden> from another process",
                   "log hostapd: <hidden> set here, <hidden> still",
                   "log pppd: early-s3cret no longer a secret"}));
}

// The values given (another router's store) are hidden as the store's own.
TEST(Secrets, HiddenInTextOfAnotherStore) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"ppp_passwd", "isp-s3cret"}, {"pptpd_auth", "alice * pptp-s3cret *"}, {"ppp_username", "isp-user"}};
  EXPECT_EQ(nvram_hide_secrets("user isp-user password isp-s3cret\nalice pptp-s3cret\n", values),
            "user isp-user password <hidden>\nalice <hidden>\n");
  // An account whose user field is empty keeps its secret in the second
  // field: the secret is hidden, not the field after it.
  const std::vector<std::pair<std::string, std::string>> no_user = {
      {"pppoeserver_chaps", ":chap-s3cret:192.168.0.40:on"}, {"fon_userlist", "=fon-s3cret"}};
  EXPECT_EQ(nvram_hide_secrets("chap-s3cret 192.168.0.40 fon-s3cret", no_user),
            "<hidden> 192.168.0.40 <hidden>");
}

TEST_F(SandboxSeam, RedirectOfAFakeLandsUnderTheRoot) {
  sb.add_fake("talker", "echo said\n");
  // With a null pid pointer evalpid waits for the program and returns its status, so the file can
  // be read at once.
  EXPECT_EQ(evalpid({"talker"}, ">/tmp/talk.log", 0, nullptr), 0);
  EXPECT_EQ(sb.read("/tmp/talk.log"), "said\n");
}

TEST_F(SandboxSeam, AProgramThatCannotStartIsLogged) {
  if (auto r = qntest::emulation_skip_reason("a failed start's error to posix_spawn (it runs the child as a fork)"); !r.empty())
    GTEST_SKIP() << r;
  // Executable, but neither a binary nor a script with an interpreter line, so the exec itself
  // fails. That gives -1, which no exit status can be mistaken for.
  sb.write("/bin/broken", "no interpreter line", 0755);
  EXPECT_EQ(eval_va("broken"), -1);
  auto logs = sb.trace_lines({"log"});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("cannot run"), std::string::npos);
}

// A daemon that dies at its launch leaves its status and first error line
// in the log, whether its launcher is waited for or left to run; one that
// starts (detaching or staying in the foreground) leaves nothing, costs no
// wait beyond the short check, and can go on writing on standard error.
TEST_F(SandboxSeam, ALaunchThatFailsIsLoggedWithItsStatusAndFirstLine) {
  // The first line written is empty, and the log is expected to show the one after it: the reason
  // is the first line that has text.
  sb.add_fake("dnsmasq",
              "echo >&2\necho 'dnsmasq: cannot read /etc/rfc6761.conf: No such file' >&2\n"
              "echo 'second line' >&2\nexit 1\n");
  // No newline at the end, and an escape byte in the text. The line is still logged, with the byte
  // replaced by a blank, so no terminal code gets into the log.
  sb.add_fake("telnetd", "printf 'telnetd: bind: Address in use\\033[0m' >&2; exit 3\n");
  sb.add_fake("cron", "exit 2\n");
  // The launcher exits at once while its background child keeps standard error open for another
  // 200 ms. If the reading end were gone by then, the late echo would raise SIGPIPE and the file
  // would not be made.
  sb.add_fake("detacher", "(sleep 0.2; echo late >&2; touch \"$QUENLIT_ROOT/detached\") &\n");
  sb.add_fake("stayer", "echo started >&2; sleep 0.3; echo still >&2; touch \"$QUENLIT_ROOT/stayed\"\n");
  EXPECT_EQ(log_eval_va("dnsmasq", "-C", "/tmp/dnsmasq.conf"), 1);
  pid_t pid = -1;
  // A pid pointer means the program is left to run, yet one that dies within the short check still
  // gives its status, here 3.
  EXPECT_EQ(log_evalpid({"telnetd"}, nullptr, 0, &pid), 3);
  EXPECT_EQ(log_eval_va("cron"), 2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(log_eval_va("detacher"), 0);
  EXPECT_EQ(log_evalpid({"stayer"}, nullptr, 0, &pid), 0);
  // Waiting for both to finish would take about 200 + 300 = 500 ms, so 250 ms tells a short check
  // from a full wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // Polls for at most 200 times 10 ms, two seconds, and goes on as soon as both files are there.
  for (int i = 0; i < 200 && !(sb.exists("/detached") && sb.exists("/stayed")); ++i)
    ::usleep(10000);
  EXPECT_TRUE(sb.exists("/detached")) << "a detached daemon writing on standard error lives on";
  EXPECT_TRUE(sb.exists("/stayed")) << "a foreground daemon writing on standard error lives on";
  std::vector<std::string> failures;
  // Other log lines are not of interest here; those about an exit are picked out by their wording.
  for (const auto& l : sb.trace_lines({"log"}))
    if (l.find("exited") != std::string::npos) failures.push_back(l);
  EXPECT_EQ(failures,
            (std::vector<std::string>{
                "log dnsmasq: dnsmasq exited with status 1: dnsmasq: cannot read "
                "/etc/rfc6761.conf: No such file",
                "log telnetd: telnetd exited with status 3: telnetd: bind: Address in use [0m",
                "log cron: cron exited with status 2 (it wrote nothing)"}));
}

TEST_F(SandboxSeam, SignalsFollowTheProcessTable) {
  sb.add_process("plain", 41);
  // The third argument makes the process ignore TERM.
  sb.add_process("stubborn", 42, true);
  sb.add_process("hupper", 43);
  EXPECT_EQ(pidof("plain"), 41);
  EXPECT_EQ(pidof("absent"), -1);
  // A name that looks like a path is refused and not followed out of the process table.
  EXPECT_EQ(pidof("../etc"), -1);
  EXPECT_EQ(killall("plain", SIGTERM), 1);
  EXPECT_EQ(killall("stubborn", SIGTERM), 1);
  EXPECT_EQ(killall("hupper", SIGHUP), 1);
  // Returns how many processes were signalled. None was here, but the attempt is still traced.
  EXPECT_EQ(killall("absent", SIGTERM), 0);
  EXPECT_FALSE(sb.process_running("plain"));
  EXPECT_TRUE(sb.process_running("stubborn")) << "ignores TERM";
  EXPECT_TRUE(sb.process_running("hupper")) << "HUP does not end a process";
  // KILL ends the process that ignored TERM. It is traced with the number 42, since it was
  // addressed by pid and not by name.
  EXPECT_TRUE(sys::kill(42, SIGKILL));
  EXPECT_FALSE(sb.process_running("stubborn"));
  EXPECT_EQ(sb.trace_lines({"kill"}),
            (std::vector<std::string>{"kill TERM plain", "kill TERM stubborn", "kill HUP hupper",
                                      "kill TERM absent", "kill KILL 42"}));
}

TEST_F(SandboxSeam, InterfacesAreDirectoriesKeptUpToDate) {
  sb.add_iface("eth0", "00:11:22:33:44:55");
  sb.add_iface("eth1");
  EXPECT_EQ(getIfLists(), "eth0 eth1");
  EXPECT_EQ(getIfList("eth1"), "eth1");
  EXPECT_TRUE(ifexists("eth0"));
  EXPECT_FALSE(ifexists("eth9"));
  EXPECT_FALSE(ifexists("../../etc"));
  EXPECT_EQ(sys::if_hwaddr("eth0"), "00:11:22:33:44:55");
  // The address is set before the flags, as the trace below shows, so the interface comes up with
  // its address in place.
  EXPECT_EQ(ifconfig("eth0", sys::IFF_UP_BCAST_RUN_MCAST, "192.168.1.1", "255.255.255.0"), 0);
  EXPECT_EQ(sys::if_addr("eth0"), "192.168.1.1");
  EXPECT_EQ(sys::if_netmask("eth0"), "255.255.255.0");
  EXPECT_EQ(sys::if_flags("eth0"), 0x1043u);
  // A null address leaves the address alone: there is no second ifaddr line in the trace.
  EXPECT_EQ(ifconfig("eth0", 0, nullptr, nullptr), 0);
  EXPECT_EQ(sys::if_flags("eth0"), 0u);
  // The missing interface makes the call fail, but the attempt is traced all the same.
  EXPECT_NE(ifconfig("eth9", sys::IFF_UP_BCAST_RUN_MCAST, nullptr, nullptr), 0);
  EXPECT_EQ(sb.trace_lines({"ifflags", "ifaddr"}),
            (std::vector<std::string>{"ifaddr eth0 192.168.1.1 255.255.255.0",
                                      "ifflags eth0 0x1043", "ifflags eth0 0x0",
                                      "ifflags eth9 0x1043"}));
}

// Later queries see the bridges, and the kernel's refusals hold, so a
// wrong order of bridge operations shows in a test.
TEST_F(SandboxSeam, BridgesAndPortsAreDirectoriesWithTheKernelsRefusals) {
  sb.add_iface("eth0", "00:11:22:33:44:55");
  sb.add_iface("eth1", "00:11:22:33:44:66");
  EXPECT_TRUE(sys::br_add("br0"));
  EXPECT_FALSE(sys::br_add("br0"));       // exists
  EXPECT_FALSE(sys::br_add("eth0"));      // an interface of that name exists
  EXPECT_FALSE(sys::br_add("br/x"));      // not an interface name
  EXPECT_TRUE(sys::br_add("br1"));
  EXPECT_TRUE(sys::br_add_port("br0", "eth0"));
  EXPECT_FALSE(sys::br_add_port("br1", "eth0"));  // in br0 already
  EXPECT_FALSE(sys::br_add_port("eth1", "eth0"));  // not a bridge
  EXPECT_FALSE(sys::br_add_port("br0", "eth9"));   // no such port
  EXPECT_TRUE(sys::br_add_port("br0", "eth1"));
  EXPECT_TRUE(isbridge("br0"));
  EXPECT_TRUE(sb.exists("/sys/class/net/br0/brif/eth1"));
  // A new bridge has no address of its own: it takes its first port's.
  EXPECT_EQ(sys::if_hwaddr("br0"), "00:11:22:33:44:55");
  EXPECT_EQ(sys::if_hwaddr("br1"), "");
  // Puts the bridge up so that the deletion below is refused.
  ifconfig("br0", sys::IFF_UP_BCAST_RUN_MCAST, nullptr, nullptr);
  EXPECT_FALSE(sys::br_del("br0"));  // up
  EXPECT_FALSE(sys::br_del("eth1"));
  EXPECT_TRUE(sys::br_del_port("br0", "eth1"));
  // The port left with the call before, so there is nothing to remove.
  EXPECT_FALSE(sys::br_del_port("br0", "eth1"));
  EXPECT_TRUE(sys::br_add_port("br1", "eth1"));
  // Once down, the bridge can be deleted although eth0 is still its port.
  ifconfig("br0", 0, nullptr, nullptr);
  EXPECT_TRUE(sys::br_del("br0"));
  // Its ports are free again.
  EXPECT_FALSE(sb.exists("/sys/class/net/eth0/brport"));
  EXPECT_TRUE(sys::br_add_port("br1", "eth0"));
  // Refused calls are listed too, such as the second "bridge add br0". The trace tells what was
  // tried and in which order; the return values above tell what worked.
  EXPECT_EQ(sb.trace_lines({"bridge"}),
            (std::vector<std::string>{
                "bridge add br0", "bridge add br0", "bridge add eth0", "bridge add br1",
                "bridge addif br0 eth0", "bridge addif br1 eth0", "bridge addif eth1 eth0",
                "bridge addif br0 eth9", "bridge addif br0 eth1", "bridge del br0",
                "bridge del eth1", "bridge delif br0 eth1", "bridge delif br0 eth1",
                "bridge addif br1 eth1", "bridge del br0", "bridge addif br1 eth0"}));
}

TEST_F(SandboxSeam, ClockComesFromTheFixture) {
  sb.set_clock(1767225600);  // 2026-01-01 00:00:00 UTC
  EXPECT_EQ(sys::now(), 1767225600);
  sys::sleep_ms(2000);
  EXPECT_EQ(sb.trace_lines({"sleep"}), std::vector<std::string>{"sleep 2000"});
}

// A point-to-point peer and a control-pipe request: what the PPP links read
// and send.
TEST_F(SandboxSeam, PeerAddressesAndControlPipes) {
  sb.add_iface("ppp0");
  sb.write("/sys/class/net/ppp0/dstaddr", "10.64.64.64\n");
  // The file ends in a newline and the address comes back without it.
  EXPECT_EQ(sys::if_dstaddr("ppp0"), "10.64.64.64");
  EXPECT_EQ(sys::if_dstaddr("ppp9"), "");

  // A missing pipe is not created; a plain file is not a pipe; a pipe
  // nobody reads fails at once instead of waiting for a reader.
  const std::string pipe = "/var/run/xl2tpd/l2tp-control";
  EXPECT_FALSE(sys::write_fifo(pipe, "c isp\n"));
  EXPECT_FALSE(sb.exists(pipe));
  sys::mkdir_p("/var/run/xl2tpd");
  sb.write(pipe, "");
  EXPECT_FALSE(sys::write_fifo(pipe, "c isp\n"));
  EXPECT_EQ(sb.read(pipe), "");
  sys::remove(pipe);
  // mkfifo is a call to the host, so it needs the real path that sb.path gives.
  ASSERT_EQ(::mkfifo(sb.path(pipe).c_str(), 0600), 0);
  EXPECT_FALSE(sys::write_fifo(pipe, "c isp\n"));
  // Without O_NONBLOCK this open would wait for a writer, and the writer is this same thread
  // further down.
  int rd = ::open(sb.path(pipe).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  EXPECT_TRUE(sys::write_fifo(pipe, "c isp\n"));
  char buf[16] = {};
  // "c isp\n" is 6 bytes. The buffer is zeroed and larger than that, so it can be read as a C
  // string below.
  EXPECT_EQ(::read(rd, buf, sizeof buf), 6);
  ::close(rd);
  EXPECT_EQ(std::string(buf), "c isp\n");
  // One line for each of the four calls, the three failed ones included; the newline of the
  // request is shown as \n.
  EXPECT_EQ(sb.trace_lines({"fifo"}).size(), 4u);
  EXPECT_EQ(sb.trace_lines({"fifo"}).back(), "fifo " + pipe + " c isp\\n");
}

// Effects that would change the host are recorded and nothing more: the
// forwarding switch, a signal to a running process, a mount, the clock,
// the host name, the console log level, a command.
TEST_F(SandboxSeam, NothingOutsideTheRootChanges) {
  std::string forward_before = host_file("/proc/sys/net/ipv4/ip_forward");
  char host_before[256] = {};
  ::gethostname(host_before, sizeof host_before - 1);
  // A real host process with a unique name stands for a daemon.
  std::string victim = sb.root() + "/../qnvictim" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("cp /bin/sleep '" + victim + "'").c_str()), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(victim.c_str(), "qnvictim", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string name = victim.substr(victim.rfind('/') + 1);
  std::string marker = "/tmp/qn-host-marker-" + std::to_string(::getpid());
  ::usleep(100000);

  // Writes the opposite of the host's value. Writing the same one would leave no difference to see
  // if the write reached the host.
  writeprocsysnet("ipv4/ip_forward", forward_before == "1\n" ? "0" : "1");
  killall(name, SIGKILL);
  sys::kill(pid, SIGKILL);
  EXPECT_TRUE(sys::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m"));
  sys::set_clock(0);
  sys::set_hostname("sandboxed-router");
  sys::set_console_loglevel(1);
  // The marker is tried as a plain command and as a shell line; neither may create the file on the
  // host.
  eval_va("touch", marker);
  sysprintf("touch %s", marker);

  EXPECT_EQ(host_file("/proc/sys/net/ipv4/ip_forward"), forward_before);
  // Signal 0 sends nothing and just asks whether the pid can be signalled.
  EXPECT_EQ(::kill(pid, 0), 0) << "the host process still runs";
  char host_after[256] = {};
  ::gethostname(host_after, sizeof host_after - 1);
  EXPECT_STREQ(host_after, host_before);
  // Had set_clock(0) reached the host, this would be a small number of seconds.
  EXPECT_GT(::time(nullptr), 1700000000);
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
  // The change did take place, in the sandbox's own copy of the file.
  EXPECT_EQ(sb.read("/proc/sys/net/ipv4/ip_forward"), forward_before == "1\n" ? "0" : "1");

  // Taken without a filter, so an effect that is not in the list below fails the test too.
  auto t = sb.trace_lines();
  std::vector<std::string> want = {
      "write /proc/sys/net/ipv4/ip_forward " + std::string(forward_before == "1\n" ? "0" : "1"),
      "kill KILL " + name,
      "kill KILL " + std::to_string(pid),
      "mount tmpfs /tmp tmpfs 0x0 size=1m",
      "clock 0",
      "hostname sandboxed-router",
      "loglevel 1",
      "exec touch " + marker,
      "shell touch " + marker};
  EXPECT_EQ(t, want);

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::unlink(victim.c_str());
}

TEST_F(SandboxSeam, TraceLinesNeverHoldANewline) {
  // The newline at the end is dropped and the one inside is written as \n, so one event stays one
  // line of the trace.
  qn_loginfo("tag", "two\nlines\n");
  eval_va("printf", "a\nb");
  EXPECT_EQ(sb.trace_lines(), (std::vector<std::string>{"log tag: two\\nlines",
                                                        "exec printf 'a\\nb'"}));
}

TEST_F(SandboxSeam, SecretFilesAreNeverWiderThanAsked) {
  // The file exists with a wider mode first, because the mode given to open counts only when a
  // file is created. The result must be 0600 all the same.
  sb.write("/tmp/key", "old", 0644);
  ASSERT_TRUE(sys::write_file("/tmp/key", "secret", 0600));
  EXPECT_EQ(sb.mode("/tmp/key"), 0600u);
  ASSERT_TRUE(sys::write_file_atomic("/tmp/key2", "secret", 0600));
  EXPECT_EQ(sb.mode("/tmp/key2"), 0600u);
  EXPECT_EQ(sb.read("/tmp/key2"), "secret");
}

// A link in the root is followed as the router would follow it, with an
// absolute target taken under the root, so no effect leaves the root; and
// a file is written as a new file renamed into place, never through a link.
TEST_F(SandboxSeam, LinksAreFollowedInsideTheRootAndNeverWrittenThrough) {
  // The name begins with the root's own path, so a check that merely compares prefixes would take
  // this directory for one inside the root.
  std::string outside = sb.root() + "-outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  std::string host_target = outside + "/nvram.bin";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the links are made.
  std::ofstream(host_target) << "flash";
  sb.write("/etc/nvram/nvram.bin", "inside");
  ASSERT_EQ(::symlink(host_target.c_str(), sb.path("/tmp/hostlink").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/nvram/nvram.bin", sb.path("/tmp/rootlink").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/nvram", sb.path("/tmp/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), sb.path("/tmp/hostdir").c_str()), 0);
  // Seen from /tmp the first ".." reaches the root and the second stays there, so the link means
  // /etc of the sandbox. On the host it would lead above the root.
  ASSERT_EQ(::symlink("../../etc", sb.path("/tmp/up").c_str()), 0);

  // Reads follow links as a chroot would.
  EXPECT_EQ(sys::read_file("/tmp/rootlink").value_or(""), "inside");
  EXPECT_EQ(sys::read_file("/tmp/dirlink/nvram.bin").value_or(""), "inside");
  EXPECT_EQ(sys::read_file("/tmp/up/nvram/nvram.bin").value_or(""), "inside");
  EXPECT_FALSE(sys::read_file("/tmp/hostlink")) << "the host path is taken under the root";
  // The absolute target is appended to the root, which gives the outside path a second time, below
  // the root.
  EXPECT_EQ(sys::host_path("/tmp/hostdir/x"), sb.root() + outside + "/x");

  // Writes replace the link itself.
  for (const char* link : {"/tmp/hostlink", "/tmp/rootlink"}) {
    // The link itself gives way to a plain file; the checks at the end show that both targets kept
    // their text.
    ASSERT_TRUE(sys::write_file(link, "new")) << link;
    EXPECT_FALSE(sys::is_link(link)) << link;
    EXPECT_EQ(sb.read(link), "new") << link;
  }
  // Only the last part of a path is replaced. A link among the directories before it is followed,
  // so the file lands in /etc/nvram.
  ASSERT_TRUE(sys::write_file_atomic("/tmp/dirlink/other", "x"));
  EXPECT_EQ(sb.read("/etc/nvram/other"), "x");
  ASSERT_TRUE(sys::mkdir_p("/tmp/hostdir/sub"));
  ASSERT_TRUE(sys::write_file("/tmp/hostdir/sub/f", "x"));
  EXPECT_EQ(sb.read(outside + "/sub/f"), "x");
  // Appending and exclusive creation refuse a link; chmod does not follow one.
  ASSERT_EQ(::symlink(host_target.c_str(), sb.path("/tmp/applink").c_str()), 0);
  EXPECT_FALSE(sys::append_file("/tmp/applink", "more"));
  EXPECT_FALSE(sys::create_exclusive("/tmp/applink", "L"));
  // The target does not exist, so a creation that followed the link would make it, outside the
  // name that was asked for.
  ASSERT_EQ(::symlink("/etc/nvram/absent", sb.path("/tmp/dangling").c_str()), 0);
  EXPECT_FALSE(sys::create_exclusive("/tmp/dangling", "L"));
  EXPECT_FALSE(sb.exists("/etc/nvram/absent"));
  EXPECT_FALSE(sys::chmod("/tmp/applink", 0777));
  // A loop of links resolves to nothing.
  ASSERT_EQ(::symlink("/tmp/loop", sb.path("/tmp/loop").c_str()), 0);
  // An empty path stands for "cannot be resolved", and a write to such a path has to fail.
  EXPECT_EQ(sys::host_path("/tmp/loop/x"), "");
  EXPECT_FALSE(sys::write_file("/tmp/loop/x", "x"));

  // Both link targets are as they were: the text inside the root, and the text and mode on the
  // host despite the chmod to 0777 above.
  EXPECT_EQ(sb.read("/etc/nvram/nvram.bin"), "inside");
  EXPECT_EQ(host_file(host_target), "flash");
  struct stat st {};
  ASSERT_EQ(::stat(host_target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::system(("rm -rf '" + outside + "'").c_str());
}

// A local user who pre-creates a name the program writes, and holds it
// open, never reads what is written and never stays its owner.
TEST_F(SandboxSeam, FilesOfAnotherUserAreReplacedNeverWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as a second user";
  constexpr uid_t kOther = 65534;
  sb.write("/tmp/snmpd.conf", "");
  ASSERT_EQ(::chown(sb.path("/tmp/snmpd.conf").c_str(), kOther, kOther), 0);
  ::chmod(sb.path("/tmp/snmpd.conf").c_str(), 0666);
  // Opened before the write, as the other user would do it. The descriptor stays with this file
  // even when its name passes to another one.
  int held = ::open(sb.path("/tmp/snmpd.conf").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(sys::write_file("/tmp/snmpd.conf", "rocommunity secret\n", 0600));
  char buf[64] = {};
  // Reading 0 bytes means end of file: the held file is still empty, so the secret went into a new
  // file that took over the name.
  EXPECT_EQ(::read(held, buf, sizeof buf), 0) << "the held file never sees the secret";
  ::close(held);
  EXPECT_EQ(sys::file_owner("/tmp/snmpd.conf"), ::geteuid());
  EXPECT_EQ(sb.mode("/tmp/snmpd.conf"), 0600u);
  EXPECT_EQ(sb.read("/tmp/snmpd.conf"), "rocommunity secret\n");

  // Appending goes only into the program's own plain file.
  sb.write("/tmp/hosts", "theirs\n");
  ASSERT_EQ(::chown(sb.path("/tmp/hosts").c_str(), kOther, kOther), 0);
  EXPECT_FALSE(sys::append_file("/tmp/hosts", "1.2.3.4 x\n"));
  EXPECT_EQ(sb.read("/tmp/hosts"), "theirs\n");
  sb.write("/tmp/mine", "a\n");
  // A second name raises the link count of /tmp/mine to 2, and appending through that name could
  // change a file kept elsewhere.
  ASSERT_EQ(::link(sb.path("/tmp/mine").c_str(), sb.path("/tmp/hardlink").c_str()), 0);
  EXPECT_FALSE(sys::append_file("/tmp/hardlink", "b\n")) << "a second name of a file";
  // Opening a pipe for writing would normally wait for a reader, so this call has to notice the
  // pipe and return.
  ASSERT_EQ(::mkfifo(sb.path("/tmp/fifo").c_str(), 0666), 0);
  EXPECT_FALSE(sys::append_file("/tmp/fifo", "x")) << "a pipe neither blocks nor is written";
  ::unlink(sb.path("/tmp/hardlink").c_str());
  // Works now that the second name has been removed and the file has a single link again.
  ASSERT_TRUE(sys::append_file("/tmp/mine", "b\n", 0600));
  ASSERT_TRUE(sys::append_file("/tmp/new", "c\n", 0600));
  EXPECT_EQ(sb.read("/tmp/mine"), "a\nb\n");
  EXPECT_EQ(sb.mode("/tmp/mine"), 0600u);
  EXPECT_EQ(sb.read("/tmp/new"), "c\n");
  EXPECT_EQ(sb.mode("/tmp/new"), 0600u);
}

// Another user may create any name in /tmp before the program does: a
// directory, file or link found at a run-time name is used only when the
// program made it, and is otherwise removed (with a log line) and made
// afresh, or not believed.
TEST_F(SandboxSeam, RunTimeNamesOfAnotherUserAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as a second user";
  constexpr uid_t kOther = 65534;
  auto theirs = [&](const std::string& p) {
    ASSERT_EQ(::lchown(sb.path(p).c_str(), kOther, kOther), 0) << p;
  };
  sb.write("/etc/victim", "root's\n");
  sb.write("/etc/victimdir/keep", "root's\n");
  auto root_files_unchanged = [&] {
    EXPECT_EQ(sb.read("/etc/victim"), "root's\n");
    EXPECT_EQ(sb.read("/etc/victimdir/keep"), "root's\n");
  };

  // Directories: another user's (with a file in it), a link to root's
  // directory, a file, and one of ours that others could write into.
  ::mkdir(sb.path("/tmp").c_str(), 01777);
  ::mkdir(sb.path("/tmp/d1").c_str(), 0777);
  sb.write("/tmp/d1/route-up.sh", "theirs");
  theirs("/tmp/d1/route-up.sh");
  theirs("/tmp/d1");
  ASSERT_EQ(::symlink("/etc/victimdir", sb.path("/tmp/d2").c_str()), 0);
  theirs("/tmp/d2");
  sb.write("/tmp/d3", "theirs");
  theirs("/tmp/d3");
  ::mkdir(sb.path("/tmp/d4").c_str(), 0777);
  ::chmod(sb.path("/tmp/d4").c_str(), 0777);
  for (const char* d : {"/tmp/d1", "/tmp/d2", "/tmp/d3", "/tmp/d4"}) {
    ASSERT_TRUE(sys::private_dir(d, 0700)) << d;
    struct stat st {};
    ASSERT_EQ(::lstat(sb.path(d).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    EXPECT_EQ(st.st_uid, 0u) << d;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    EXPECT_EQ(sys::list_dir(d)->size(), 2u) << d << " is made afresh, empty";
  }
  root_files_unchanged();
  // Below another user's directory nothing is made.
  ::mkdir(sb.path("/tmp/d5").c_str(), 0777);
  theirs("/tmp/d5");
  EXPECT_FALSE(sys::private_dir("/tmp/d5/sub", 0700));
  EXPECT_FALSE(sb.exists("/tmp/d5/sub"));
  // One of its own is kept with what it holds, and set to the mode asked.
  sb.write("/tmp/d1/link", "up");
  ::chmod(sb.path("/tmp/d1").c_str(), 0755);
  ASSERT_TRUE(sys::private_dir("/tmp/d1", 0700));
  EXPECT_EQ(sb.read("/tmp/d1/link"), "up");
  EXPECT_EQ(sb.mode("/tmp/d1"), 0700u);

  // Files that are run or believed: only a plain file of its own that
  // nobody else may write.
  sb.write("/tmp/f-theirs", "#!/bin/sh\n");
  theirs("/tmp/f-theirs");
  ASSERT_EQ(::symlink("/etc/victim", sb.path("/tmp/f-link").c_str()), 0);
  sb.write("/tmp/f-open", "x");
  ::chmod(sb.path("/tmp/f-open").c_str(), 0666);
  ASSERT_EQ(::link(sb.path("/etc/victim").c_str(), sb.path("/tmp/f-second").c_str()), 0);
  ::mkdir(sb.path("/tmp/f-dir").c_str(), 0777);
  theirs("/tmp/f-dir");
  for (const char* f : {"/tmp/f-theirs", "/tmp/f-link", "/tmp/f-open", "/tmp/f-second", "/tmp/f-dir"}) {
    EXPECT_FALSE(sys::trusted_file(f)) << f;
    EXPECT_FALSE(sb.exists(f)) << f << " is removed";
  }
  root_files_unchanged();
  sb.write("/tmp/f-mine", "0.0.0.0/1 10.0.0.1");
  ::chmod(sb.path("/tmp/f-mine").c_str(), 0700);
  EXPECT_TRUE(sys::trusted_file("/tmp/f-mine"));
  EXPECT_EQ(sys::read_trusted("/tmp/f-mine"), "0.0.0.0/1 10.0.0.1");
  EXPECT_FALSE(sys::trusted_file("/tmp/missing"));
  sb.write("/tmp/f-theirs", "0.0.0.0/1 10.9.9.66");
  theirs("/tmp/f-theirs");
  EXPECT_EQ(sys::read_trusted("/tmp/f-theirs"), std::nullopt);
  ASSERT_EQ(::symlink("/etc/victim", sb.path("/tmp/f-link").c_str()), 0);
  EXPECT_EQ(sys::read_trusted("/tmp/f-link"), std::nullopt);
  EXPECT_FALSE(sb.exists("/tmp/f-link"));
  // In a directory others may write into (not sticky), even its own file
  // could be swapped at any moment.
  ::mkdir(sb.path("/tmp/open").c_str(), 0777);
  ::chmod(sb.path("/tmp/open").c_str(), 0777);
  sb.write("/tmp/open/hook", "x");
  ::chmod(sb.path("/tmp/open/hook").c_str(), 0700);
  EXPECT_FALSE(sys::trusted_file("/tmp/open/hook"));

  // A link the program runs a daemon through: another user's link, file
  // or directory at the name is replaced; its own right link stays.
  for (int plant = 0; plant < 3; ++plant) {
    if (plant == 0) {
      ASSERT_EQ(::symlink("/tmp/evil", sb.path("/tmp/daemon").c_str()), 0);
    }
    if (plant == 1) sb.write("/tmp/daemon", "evil");
    if (plant == 2) ::mkdir(sb.path("/tmp/daemon").c_str(), 0777);
    theirs("/tmp/daemon");
    ASSERT_TRUE(sys::place_link("/usr/sbin/openvpn", "/tmp/daemon")) << plant;
    EXPECT_EQ(sys::readlink("/tmp/daemon"), "/usr/sbin/openvpn") << plant;
    EXPECT_EQ(sys::file_owner("/tmp/daemon"), 0u) << plant;
    ASSERT_TRUE(sys::place_link("/usr/sbin/openvpn", "/tmp/daemon"));
    sys::remove_tree("/tmp/daemon");
  }

  // A planted lock file is not the lock: the program takes its own.
  sb.write("/tmp/x.lock", "");
  theirs("/tmp/x.lock");
  int held = ::open(sb.path("/tmp/x.lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    sys::FileLock lock("/tmp/x.lock");
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(sys::file_owner("/tmp/x.lock"), 0u);
  }
  ::close(held);

  // Removing a tree never follows a link inside it.
  ::mkdir(sb.path("/tmp/tree").c_str(), 0777);
  ASSERT_EQ(::symlink(sb.path("/etc/victimdir").c_str(), sb.path("/tmp/tree/sub").c_str()), 0);
  EXPECT_TRUE(sys::remove_tree("/tmp/tree"));
  EXPECT_FALSE(sb.exists("/tmp/tree"));
  root_files_unchanged();
  EXPECT_FALSE(sb.trace_lines({"log"}).empty()) << "each removal is logged";
}

TEST_F(SandboxSeam, ErrorOutputCanBeCapturedThroughThePipe) {
  sb.add_fake("noisy", "echo out; echo err >&2; exit 2\n");
  std::string out;
  sys::RunOptions o;
  o.output = &out;
  o.output_errors = true;
  EXPECT_EQ(sys::run({"noisy"}, o), 2);
  // Both streams share one pipe, so their lines arrive in the order they were written.
  EXPECT_EQ(out, "out\nerr\n");
}

// A fake whose output goes to the null device runs in a root without /dev.
TEST_F(SandboxSeam, NullDeviceNeedsNoDevInTheRoot) {
  sb.add_fake("quiet", "echo hidden\n");
  // States the precondition: a shell redirect to /dev/null inside this root would find no device.
  ASSERT_FALSE(sb.exists("/dev"));
  EXPECT_EQ(evalpid({"quiet"}, ">/dev/null", 0, nullptr), 0);
  EXPECT_EQ(eval_silence({"quiet"}), 0);
}

// The live backend: real commands, real waiting, a bounded timeout.
TEST(LiveBackend, RunsWaitsCapturesAndBoundsCommands) {
  ::unsetenv("QUENLIT_ROOT");
  // The variable is removed before the reset, so that the next sys:: call chooses its backend
  // without a sandbox root.
  sys::reset_backend_for_tests();
  std::string out;
  sys::RunOptions o;
  o.output = &out;
  EXPECT_EQ(sys::run({"sh", "-c", "echo hi; exit 4"}, o), 4);
  EXPECT_EQ(out, "hi\n");
  sys::RunOptions t;
  // The limit has to end a sleep of 20 seconds. The bound of 10 seconds below leaves room for a
  // slow machine and still tells the two apart.
  t.timeout = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sys::run({"sleep", "20"}, t), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Under emulation the child reports a failed start as status 127.
  if (qntest::emulation_skip_reason("").empty()) {
    EXPECT_EQ(sys::run({"/nonexistent/program"}), -1);
  }
  EXPECT_EQ(sys::shell("exit 5"), 5);
}

// A daemon's launcher that exited but was not collected is a zombie of
// this process: it must not count as a running daemon.
TEST(LiveBackend, PidofSeesRunningProcessesNotZombies) {
  ::unsetenv("QUENLIT_ROOT");
  sys::reset_backend_for_tests();
  // At most 3 + 5 = 8 characters, well within the 15 that the kernel keeps of a process name.
  std::string name = "qnz" + std::to_string(::getpid() % 100000);
  std::string prog = "/tmp/" + name;
  ASSERT_EQ(std::system(("cp /bin/sleep " + prog).c_str()), 0);
  pid_t pid = -1;
  // The pid pointer makes evalpid return while the program is still running.
  ASSERT_EQ(evalpid({prog, "30"}, nullptr, 0, &pid), 0);
  // The new name shows only once the exec is done, so the lookup is repeated for up to a second.
  for (int i = 0; i < 100 && sys::pidof(name) != pid; ++i) ::usleep(10000);
  EXPECT_EQ(sys::pidof(name), pid);
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 100; ++i) {  // until it is a zombie
    siginfo_t info{};
    // WNOWAIT leaves the process uncollected, so it stays a zombie for the lookup below. With
    // WNOHANG the call also returns 0 when nothing has ended; the zeroed si_pid tells the two
    // cases apart.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    ::usleep(10000);
  }
  EXPECT_EQ(sys::pidof(name), -1);
  ::waitpid(pid, nullptr, 0);
  ::unlink(prog.c_str());
  // What the lookup remembered of the process (it forgets an ended one).
  ::unlink(("/tmp/.pidof/" + name).c_str());
  ::rmdir("/tmp/.pidof");
}

// QUENLIT_ROOT set but empty (a shell variable that was never set) is
// refused before any effect: it is neither the sandbox nor the live system.
TEST(BackendChoice, EmptyRootIsRefusedBeforeAnyEffect) {
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::setenv("QUENLIT_ROOT", "", 1);
    sys::reset_backend_for_tests();
    (void)sys::sandboxed();
    ::_exit(0);
  }
  ::close(err[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_EQ(said, "QUENLIT_ROOT is set but empty: name the sandbox directory, or unset it to act on this system\n");
  // The program's own commands, in namespaces of their own so that a
  // choice of the live system would change only a throw-away /tmp: status
  // 1 and the store untouched.
  QN_EXPECT_LIVE([] {
    std::string out;
    const std::string bin = QN_BUILD_DIR;
    for (const std::string& cmd : {bin + "/nvram set qn_empty_root=1", bin + "/service get_wanface main"}) {
      int rc = qntest::host("env QUENLIT_ROOT= " + cmd, &out);
      if (rc != 1) return "'" + cmd + "' with an empty QUENLIT_ROOT exits " + std::to_string(rc);
      if (out.find("QUENLIT_ROOT is set but empty") == std::string::npos) return "'" + cmd + "' said: " + out;
    }
    if (qntest::host("test -e /tmp/nvram") == 0) return std::string("the live system's store was made");
    return std::string();
  });
}

// A rebuild of the firewall reads each one-to-one alias before it sets it:
// the kernel answers for an address label ("eth1:0") as for its interface.
TEST(LiveSeam, AddressOfAnAliasLabel) {
  QN_EXPECT_LIVE(
      [] {
        if (qntest::host("ip link add qa0 type veth peer name qa1 && "
                         "ip addr add 203.0.113.7/32 dev qa0 label qa0:3") != 0)
          return std::string("a veth with an alias address");
        if (sys::if_addr("qa0:3") != "203.0.113.7") return std::string("the alias's address");
        if (sys::if_netmask("qa0:3") != "255.255.255.255") return std::string("the alias's mask");
        if (!sys::if_addr("qa0:4").empty()) return std::string("a label the interface lacks");
        if (!sys::if_addr("qa0:").empty() || !sys::if_addr("qa0:a/b").empty() ||
            !sys::if_addr("qa0:0123456789ab").empty())
          return std::string("what cannot be a label is not asked for");
        return std::string();
      },
      qntest::kNetNs | qntest::kMountNs);
}

TEST(Airbag, ReportsSignalNameAndBacktraceThenDiesOfTheSignal) {
  qntest::Sandbox sb;
  std::string err_path = sb.root() + "/airbag.err";
  // The crash happens in a child, so the test itself survives and can read how the child ended.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QUENLIT_ROOT", sb.root().c_str(), 1);
    // Standard error goes to a file in the root, where the parent can read the report after the
    // child is gone.
    int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    airbag_init();
    // This text appears after "in" in the report.
    airbag_setpostinfo("crashy");
    ::raise(SIGSEGV);
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The handler has to let the signal end the process. Had it returned and let the child go on,
  // the child would have left through _exit(0) and counted as a normal exit.
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  std::string err = host_file(err_path);
  EXPECT_NE(err.find("crashed with SIGSEGV in crashy"), std::string::npos) << err;
  EXPECT_NE(err.find("backtrace:"), std::string::npos);
  // The log gets the one-line summary; the backtrace is looked for on standard error.
  EXPECT_EQ(sb.trace_lines({"log"}),
            std::vector<std::string>{"log airbag: crashed with SIGSEGV in crashy"});
}

}  // namespace
