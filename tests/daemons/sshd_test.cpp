// The SSH server: host key kept in the store, key files, command line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "platform/nvram.h"
#include "tests/common/sandbox.h"

namespace {

using qntest::Lines;

// Path as the program under test names it. sb.read() and sb.mode() take it as it stands, while
// direct system calls and shell commands in these tests need sb.path(kKey) to land under the
// sandbox root.
const char* const kKey = "/tmp/root/.ssh/ssh_host_rsa_key";
// The part of the launch line that the tests share. It ends right after the key path, so what a
// test appends has to begin with a space, as in " -p 22".
const char* const kLaunch = "exec dropbear -b /tmp/loginprompt -r /tmp/root/.ssh/ssh_host_rsa_key";

// Puts a sandbox in a state where sshd may start: enabled, and with a web password that differs
// from the factory one, because the service refuses to start on the factory account. Tests call it
// before they make their own settings.
void prepare(const qntest::Sandbox& sb) {
  sb.load_defaults(qntest::Factory::reset);
  sb.set("sshd_enable", "1");
  sb.set("http_passwd", "$1$abcdefgh$changed");
}

// Fakes that hand over to the real key tools, with router paths taken
// under the sandbox root.
void add_real_key_tools(const qntest::Sandbox& sb) {
  // The script rotates the arguments: each round takes the first, puts the sandbox root before it
  // if it starts with a slash, and appends it at the end. After as many rounds as there were
  // arguments they stand in their old order, so "-f /tmp/k" becomes "-f $QUENLIT_ROOT/tmp/k". The
  // tool is named by its full path, so no PATH lookup can lead back to the fake, and exec passes
  // its exit status on.
  for (const char* tool : {"dropbearkey", "dropbearconvert"})
    sb.add_fake(tool,
                "n=$#\n"
                "while [ $n -gt 0 ]; do a=$1; shift; case $a in /*) a=$QUENLIT_ROOT$a;; esac; "
                "set -- \"$@\" \"$a\"; n=$((n-1)); done\n"
                "exec /usr/bin/" +
                    std::string(tool) + " \"$@\" >/dev/null 2>&1\n");
}

// The public half of a key file in the daemon's format ("" when the file
// is not a usable key).
std::string public_key(const qntest::Sandbox& sb) {
  std::string out = sb.path("/pub.out");
  // The -y option prints the public half among other lines, and grep keeps the one holding the
  // key. The status of the pipeline is that of grep, so a key file that cannot be read shows up as
  // a missing line.
  std::string cmd =
      "/usr/bin/dropbearkey -y -f '" + sb.path(kKey) + "' 2>/dev/null | grep '^ssh-rsa ' >'" +
      out + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  return sb.read("/pub.out");
}

// True when some line starts with the prefix. "exec dropbearkey" matches neither the
// dropbearconvert lines nor the launch of dropbear itself, so it tells whether a key was
// generated.
bool has(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(Sshd, HostKeyIsGeneratedOnceStoredAndReused) {
  if (::access("/usr/bin/dropbearkey", X_OK) != 0 ||
      ::access("/usr/bin/dropbearconvert", X_OK) != 0)
    GTEST_SKIP() << "dropbearkey/dropbearconvert not installed (Debian package dropbear-bin)";
  qntest::Sandbox sb;
  prepare(sb);
  add_real_key_tools(sb);
  // Gives the start an obsolete key to remove; without it the check further down that the setting
  // is gone would prove nothing.
  sb.set("sshd_dss_host_key", "old");
  sb.clear_trace();
  sb.service({"sshd", "start"});
  // The new key is converted to the OpenSSH form through a temporary file, and that form goes into
  // the store. The last conversion has the same input and output path: it turns the stored text
  // into the daemon's format in place, as a later start does too.
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (Lines{"exec dropbearkey -t rsa -f /tmp/root/.ssh/ssh_host_rsa_key",
                   "exec dropbearconvert dropbear openssh /tmp/root/.ssh/ssh_host_rsa_key "
                   "/tmp/root/.ssh/tmp_host_key",
                   "exec dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_rsa_key "
                   "/tmp/root/.ssh/ssh_host_rsa_key",
                   std::string(kLaunch) + " -p 22"}));
  std::string stored = sb.get("sshd_rsa_host_key");
  EXPECT_EQ(stored.rfind("-----BEGIN", 0), 0u) << "not a key in OpenSSH form";
  EXPECT_FALSE(sb.exists("/tmp/root/.ssh/tmp_host_key"));
  EXPECT_EQ(sb.mode(kKey), 0600u);
  EXPECT_EQ(sb.mode("/tmp/root/.ssh"), 0700u);
  std::string pub = public_key(sb);
  // Must hold before the later comparison with pub, since two unusable files would both give ""
  // and compare equal.
  ASSERT_FALSE(pub.empty()) << "the daemon's key file is not a usable key";
  {
    // Committed at once, so the key survives a reboot; the obsolete key is gone.
    qntest::InProcess in{sb};
    auto flash = nvram_flash_read();
    ASSERT_TRUE(flash.valid);
    auto it = std::find_if(flash.settings.begin(), flash.settings.end(),
                           [](const auto& kv) { return kv.first == "sshd_rsa_host_key"; });
    ASSERT_NE(it, flash.settings.end());
    // A comparison inside EXPECT_TRUE prints just the expression on failure, where EXPECT_EQ would
    // print the private key. The same holds for the checks of the stored key below.
    EXPECT_TRUE(it->second == nvram_safe_get("sshd_rsa_host_key")) << "not committed";
    EXPECT_FALSE(nvram_get("sshd_dss_host_key").has_value());
  }

  // The second start rewrites the key file from the store.
  sb.clear_trace();
  sb.service({"sshd", "start", "-f"});
  Lines second = sb.trace_lines({"exec"});
  EXPECT_FALSE(has(second, "exec dropbearkey"));
  EXPECT_EQ(second.back(), std::string(kLaunch) + " -p 22");
  EXPECT_TRUE(sb.get("sshd_rsa_host_key") == stored) << "the stored key changed";
  // Comparing public halves shows that the rebuilt file carries the same key without relying on
  // its bytes being the same.
  EXPECT_EQ(public_key(sb), pub);

  // A cleared setting gives a new key, although the old key file is there.
  sb.set("sshd_rsa_host_key", "");
  sb.clear_trace();
  sb.service({"sshd", "start"});
  EXPECT_TRUE(has(sb.trace_lines({"exec"}), "exec dropbearkey"));
  EXPECT_TRUE(sb.get("sshd_rsa_host_key") != stored) << "the old key was kept";
  std::string fresh = public_key(sb);
  EXPECT_FALSE(fresh.empty());
  EXPECT_NE(fresh, pub);
}

// Another user who pre-creates the old fixed name of the converted key,
// and holds it open, never gets the key.
TEST(Sshd, GeneratedKeyNeverPassesThroughAFileOfAnotherUser) {
  if (::access("/usr/bin/dropbearkey", X_OK) != 0 ||
      ::access("/usr/bin/dropbearconvert", X_OK) != 0)
    GTEST_SKIP() << "dropbearkey/dropbearconvert not installed (Debian package dropbear-bin)";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as a second user";
  qntest::Sandbox sb;
  prepare(sb);
  add_real_key_tools(sb);
  sb.write("/tmp/tmp_host_key", "", 0666);
  // The file now belongs to a user other than root and is writable by everyone, so a program that
  // wrote the key to this name would leave it readable to that user.
  ASSERT_EQ(::chown(sb.path("/tmp/tmp_host_key").c_str(), 65534, 65534), 0);
  sb.service({"sshd", "start"});
  std::string stored = sb.get("sshd_rsa_host_key");
  // Checked first, because the empty file below means something only if a key was really generated
  // and stored in this run.
  ASSERT_EQ(stored.rfind("-----BEGIN", 0), 0u);
  EXPECT_EQ(sb.read("/tmp/tmp_host_key"), "");
  EXPECT_EQ(sb.mode("/tmp/root/.ssh"), 0700u);
}

// A stored key stays the router's identity when its file cannot be
// written: no new key, nothing started, a log line.
TEST(Sshd, StoredKeyIsKeptWhenItsFileCannotBeWritten) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("sshd_rsa_host_key", "stored key");
  ASSERT_EQ(::mkdir(sb.path("/tmp/root").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(sb.path("/tmp/root/.ssh").c_str(), 0700), 0);
  // Opening a directory for writing fails for root as well, whereas permission bits alone would
  // not stop a test run as root.
  ASSERT_EQ(::mkdir(sb.path(kKey).c_str(), 0700), 0);  // a directory in its place
  sb.clear_trace();
  sb.service({"sshd", "start"});
  EXPECT_EQ(sb.get("sshd_rsa_host_key"), "stored key");
  EXPECT_EQ(sb.trace_lines({"exec"}), Lines{});
  EXPECT_EQ(sb.trace_lines({"log"}),
            (Lines{"log sshd: cannot write /tmp/root/.ssh/ssh_host_rsa_key, the stored host key "
                   "is kept; ssh daemon not started"}));
}

// The key directory of another user, or a link there, is not used.
TEST(Sshd, KeyDirectoryMustBeTheProgramsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a directory as a second user";
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("sshd_rsa_host_key", "stored key");
  ASSERT_EQ(::mkdir(sb.path("/tmp/root").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(sb.path("/tmp/root/.ssh").c_str(), 0777), 0);
  ASSERT_EQ(::chown(sb.path("/tmp/root/.ssh").c_str(), 65534, 65534), 0);
  // A marker inside the foreign directory. That it is gone afterwards shows the directory was
  // replaced, not merely given a new owner and mode.
  sb.write("/tmp/root/.ssh/authorized_keys", "their key");
  sb.clear_trace();
  sb.service({"sshd", "start"});
  // Made afresh as the program's own before the key goes in.
  struct stat st {};
  // lstat does not follow links, so a symbolic link left in this place would report its own owner
  // and mode instead of those of its target.
  ASSERT_EQ(::lstat(sb.path("/tmp/root/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(sb.exists("/tmp/root/.ssh/authorized_keys"));
  // This test does not install the real converter, so the file still holds the stored text, with
  // the newline that was added to it.
  EXPECT_EQ(sb.read(kKey), "stored key\n");
}

TEST(Sshd, CommandLineOptions) {
  struct Case {
    const char* port;
    const char* passwd_auth;
    const char* forwarding;
    std::string tail;
  };
  // The port is passed even when it is 22. An empty sshd_passwd_auth counts as off, like "0", and
  // adds -s, which turns password logins off; sshd_forwarding "1" adds -a, which opens forwarded
  // ports to other hosts.
  const std::vector<Case> cases = {
      {"22", "1", "0", " -p 22"},
      {"2222", "0", "1", " -p 2222 -s -a"},
      {"22", "", "1", " -p 22 -s -a"},
      {"22", "1", "1", " -p 22 -a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    qntest::Sandbox sb;
    prepare(sb);
    sb.set("sshd_rsa_host_key", "stored key");
    sb.set("sshd_port", c.port);
    sb.set("sshd_passwd_auth", c.passwd_auth);
    sb.set("sshd_forwarding", c.forwarding);
    sb.clear_trace();
    sb.service({"sshd", "start"});
    EXPECT_EQ(sb.trace_lines({"exec"}),
              (Lines{"exec dropbearconvert openssh dropbear /tmp/root/.ssh/ssh_host_rsa_key "
                     "/tmp/root/.ssh/ssh_host_rsa_key",
                     std::string(kLaunch) + c.tail}));
  }
}

TEST(Sshd, KeyFilesAndTheOneTimeKey) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("sshd_rsa_host_key", "line1\nline2\n");
  sb.set("sshd_authorized_keys", "ssh-ed25519 AAAA admin@laptop");
  // A start removes this file unless sshd_keyready is "1"; both outcomes are checked below.
  sb.write("/tmp/id_rsa_ssh", "one-time");
  sb.service({"sshd", "start"});
  EXPECT_EQ(sb.read(kKey), "line1\nline2\n");
  EXPECT_EQ(sb.read("/tmp/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin@laptop\n");
  EXPECT_EQ(sb.mode("/tmp/root/.ssh/authorized_keys"), 0600u);
  EXPECT_FALSE(sb.exists("/tmp/id_rsa_ssh"));

  // With the key marked ready it stays; empty authorized keys leave the old file.
  sb.set("sshd_keyready", "1");
  sb.write("/tmp/id_rsa_ssh", "one-time");
  sb.set("sshd_authorized_keys", "");
  sb.service({"sshd", "start"});
  EXPECT_TRUE(sb.exists("/tmp/id_rsa_ssh"));
  EXPECT_EQ(sb.read("/tmp/root/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin@laptop\n");
}

// An empty setting returns -1 and leaves the target alone. Otherwise a newline is added just when
// the value does not end in one, so "a" and "a\n" give the same file and "a\n\n" keeps both
// newlines. A file that existed with mode 0644 ends up as 0600.
TEST(Sshd, WriteSettingFile) {
  qntest::Sandbox sb;
  qntest::InProcess in{sb};
  sb.write("/tmp/f", "old", 0644);
  nvram_set("k", "");
  EXPECT_EQ(write_setting_file("k", "/tmp/f"), -1);
  EXPECT_EQ(sb.read("/tmp/f"), "old");
  for (auto [value, file] : {std::pair{"a", "a\n"}, {"a\n", "a\n"}, {"a\n\n", "a\n\n"}}) {
    nvram_set("k", value);
    EXPECT_EQ(write_setting_file("k", "/tmp/f"), 0);
    EXPECT_EQ(sb.read("/tmp/f"), file);
    EXPECT_EQ(sb.mode("/tmp/f"), 0600u);
  }
  nvram_set("k", "x");
  // A missing parent directory is reported as a failure and not created.
  EXPECT_EQ(write_setting_file("k", "/missing/dir/f"), -1);
}

TEST(Sshd, NotStartedWhenOffOrWithTheFactoryAccount) {
  qntest::Sandbox sb;
  prepare(sb);
  sb.set("sshd_rsa_host_key", "stored key");
  // Together with the default user name this makes the account count as the factory one. The
  // running daemon is then stopped, the reason is logged, and no key file is written.
  sb.set("http_passwd", "$1$Tq7mWx2L$Vd3pLs9QwEa5KtGn2IyBr.");
  sb.add_process("dropbear");
  sb.clear_trace();
  sb.service({"sshd", "start", "-f"});
  EXPECT_EQ(sb.trace_lines({"exec", "kill", "log"}),
            (Lines{"kill TERM dropbear", "log dropbear: ssh daemon successfully stopped",
                   "log sshd: not started: the web account still has the factory user name and "
                   "password"}));
  EXPECT_FALSE(sb.exists(kKey));

  // With the account changed again, sshd_enable is the one remaining reason for not starting.
  sb.set("http_passwd", "$1$abcdefgh$changed");
  sb.set("sshd_enable", "0");
  sb.clear_trace();
  sb.service({"sshd", "start"});
  EXPECT_TRUE(sb.trace_lines({"exec"}).empty());
}

}  // namespace
