// Account files and credentials through the real binary.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/crypt.h"
#include "platform/nvram.h"
#include "tests/common/live.h"
#include "tests/common/sandbox.h"

namespace {

const char* const kHash = "$1$Tq7mWx2L$Vd3pLs9QwEa5KtGn2IyBr.";

std::string passwd_for(const std::string& hash) {
  return "root:" + hash + ":0:0:Root User,,,:/tmp/root:/bin/sh\n" +
         "reboot:" + hash + ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n" +
         "nobody:x:99:99:Nobody:/:/bin/false\n";
}

TEST(Mkfiles, WritesTheAccountFilesAndRunTimeDirectories) {
  qntest::Sandbox sb;
  sb.set("http_passwd", kHash);
  auto r = sb.service({"mkfiles", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for(kHash));
  EXPECT_EQ(sb.mode("/tmp/etc/passwd"), 0600u);
  EXPECT_EQ(sb.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
  for (auto d : {"/tmp/root/.ssh", "/var/spool/cron/crontabs", "/var/lock/subsys", "/var/lib/misc",
                 "/var/tmp", "/var/log"}) {
    EXPECT_TRUE(sb.exists(d)) << d;
    EXPECT_EQ(sb.mode(d), 0700u) << d;
  }
  EXPECT_EQ(sb.mode("/tmp"), 01777u) << "open to all, but nobody moves what is not theirs";
  EXPECT_EQ(sb.trace_lines({"exec"}),
            (std::vector<std::string>{"exec touch /var/spool/cron/crontabs/root",
                                      "exec touch /var/log/messages"}));
  // setpasswd is the same rewrite
  sb.set("http_passwd", "$1$new$hash");
  EXPECT_EQ(sb.service({"setpasswd", "main"}).status, 0);
  EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for("$1$new$hash"));
}

// A directory of another user, or a link, where the password hashes go
// is not written into.
uid_t sys_owner(const qntest::Sandbox& sb, const char* p) {
  struct stat st {};
  return ::lstat(sb.path(p).c_str(), &st) == 0 ? st.st_uid : 12345;
}

TEST(Mkfiles, AccountFilesGoOnlyIntoTheProgramsOwnDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a directory as a second user";
  {
    qntest::Sandbox sb;
    sb.set("http_passwd", kHash);
    ASSERT_EQ(::mkdir(sb.path("/tmp/etc").c_str(), 0777), 0);
    ASSERT_EQ(::chown(sb.path("/tmp/etc").c_str(), 65534, 65534), 0);
    sb.write("/tmp/etc/group", "planted");
    EXPECT_EQ(sb.service({"mkfiles", "start"}).status, 0);
    // Made afresh as the program's own: what the other user put there is
    // gone and they cannot read or swap what goes in.
    EXPECT_EQ(sys_owner(sb, "/tmp/etc"), 0u);
    EXPECT_EQ(sb.mode("/tmp/etc"), 0700u);
    EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for(kHash));
    EXPECT_EQ(sb.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
    EXPECT_EQ(sb.trace_lines({"log"}),
              (std::vector<std::string>{"log service: /tmp/etc is another user's directory, not "
                                        "this program's own: removed"}));
  }
  {
    qntest::Sandbox sb;
    sb.set("http_passwd", kHash);
    ASSERT_EQ(::mkdir(sb.path("/tmp/theirs").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("/tmp/theirs", sb.path("/tmp/etc").c_str()), 0);
    EXPECT_EQ(sb.service({"mkfiles", "start"}).status, 0);
    EXPECT_FALSE(sb.exists("/tmp/theirs/passwd"));
  }
  {
    // One of its own with a wider mode is narrowed.
    qntest::Sandbox sb;
    sb.set("http_passwd", kHash);
    ASSERT_EQ(::mkdir(sb.path("/tmp/etc").c_str(), 0777), 0);
    EXPECT_EQ(sb.service({"mkfiles", "start"}).status, 0);
    EXPECT_EQ(sb.mode("/tmp/etc"), 0700u);
    EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for(kHash));
  }
}

TEST(Mkfiles, HostilePasswordCannotAddAccountsOrFields) {
  const char* const hostile[] = {
      "x:0:0::/:/bin/sh",
      "abc\nevil::0:0::/:/bin/sh",
      "abc\r\nevil::0:0::/:/bin/sh",
      "",  // would be a login without password
      "a\tb",
  };
  for (const char* pw : hostile) {
    SCOPED_TRACE(pw);
    qntest::Sandbox sb;
    sb.set("http_passwd", pw);
    auto r = sb.service({"mkfiles", "start"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for("*"));
    EXPECT_EQ(sb.read("/tmp/etc/group"), "root:x:0:\nnobody:x:99:\n");
    auto logs = sb.trace_lines({"log"});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("log mkfiles: ", 0), 0u);
    // the refused value itself is a secret and stays out of the log
    if (*pw != '\0') {
      EXPECT_EQ(sb.trace().find(pw), std::string::npos);
    }
  }
}

TEST(Setuserpasswd, StoresCryptFormsAndUnblocksTheFactoryAccount) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  sb.set("telnetd_enable", "1");
  auto r = sb.service({"setuserpasswd", "main", "boss", "s3cret pass"});
  EXPECT_EQ(r.status, 0);
  // Off the factory password: the remote shell may start now.
  EXPECT_EQ(sb.trace_lines({"exec"}).back(), "exec telnetd");
  std::string user = sb.get("http_username");
  std::string pass = sb.get("http_passwd");
  EXPECT_EQ(user.rfind("$1$", 0), 0u);
  EXPECT_EQ(pass.rfind("$1$", 0), 0u);
  EXPECT_TRUE(crypt_matches("boss", user));
  EXPECT_TRUE(crypt_matches("s3cret pass", pass));
  EXPECT_FALSE(crypt_matches("s3cret", pass));
  // mkfiles consumed the request to start the remote shells
  EXPECT_EQ(sb.nvram({"get", "unblock"}).out, "");
  EXPECT_EQ(sb.read("/tmp/etc/passwd"), passwd_for(pass));
  // the plain password is never logged
  EXPECT_EQ(sb.trace().find("s3cret"), std::string::npos);

  // A second change is no first change away from the factory password.
  sb.clear_trace();
  sb.add_process("telnetd");
  EXPECT_EQ(sb.service({"setuserpasswd", "main", "boss", "other"}).status, 0);
  EXPECT_EQ(sb.nvram({"get", "unblock"}).out, "");
  EXPECT_TRUE(sb.trace_lines({"kill"}).empty());
}

// An empty password is refused like a missing one.
TEST(Setuserpasswd, MissingPasswordIsAUsageErrorAndChangesNothing) {
  qntest::Sandbox sb;
  sb.load_defaults(qntest::Factory::reset);
  auto before = sb.nvram({"show"}).out;
  for (const auto& args : {std::vector<std::string>{"setuserpasswd", "main", "boss"},
                           std::vector<std::string>{"setuserpasswd", "main"},
                           std::vector<std::string>{"setuserpasswd", "main", "root", ""}}) {
    auto r = sb.service(args);
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.err, "usage: setuserpasswd [username] [password]\n");
  }
  EXPECT_EQ(sb.nvram({"show"}).out, before);
  EXPECT_FALSE(sb.exists("/tmp/etc/passwd"));
}

// Once hashed, the plain password is gone from the argument vector that
// the process list shows (a command the handler runs reads it there).
TEST(Setuserpasswd, PlainPasswordLeavesTheProcessList) {
  if (auto r = qntest::emulation_skip_reason("the program's own argument vector in /proc/<pid>/cmdline"); !r.empty())
    GTEST_SKIP() << r;
  qntest::Sandbox sb;
  sb.add_fake("touch", "tr '\\000' ' ' </proc/$PPID/cmdline >>\"$QUENLIT_ROOT/cmdline\"\n");
  ASSERT_EQ(sb.service({"setuserpasswd", "main", "boss", "pl41n-secret"}).status, 0);
  std::string seen = sb.read("/cmdline");
  EXPECT_NE(seen.find("setuserpasswd main boss"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("pl41n-secret"), std::string::npos) << seen;
}

TEST(Zencrypt, FreshSaltEachTime) {
  std::string a = zencrypt("admin");
  std::string b = zencrypt("admin");
  ASSERT_EQ(a.size(), 34u);  // $1$ + 8 salt + $ + 22
  EXPECT_NE(a, b);
  EXPECT_TRUE(crypt_matches("admin", a));
  EXPECT_TRUE(crypt_matches("admin", b));
  EXPECT_FALSE(crypt_matches("admin", ""));
}

}  // namespace
