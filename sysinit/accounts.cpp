// The system account files and the administrator credentials.
#include "sysinit/accounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/daemons.h"
#include "platform/conffile.h"
#include "platform/crypt.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/shutils.h"
#include "platform/values.h"

namespace {

// A password field that no password matches.
constexpr const char* kLocked = "*";

// The hash goes into a field of /tmp/etc/passwd: a ':' or a line break
// would add fields or accounts, and an empty field would allow a login
// without password.
std::string password_field() {
  std::string pw = nvram_safe_get("http_passwd");
  if (pw.empty() || !val::single_line(pw) || pw.find(':') != std::string::npos) {
    qn_loginfo("mkfiles", "http_passwd is not a usable password hash, accounts locked\n");
    return kLocked;
  }
  return pw;
}

}  // namespace

int start_mkfiles() {
  std::string pw = password_field();
  // The password hashes and keys go into these: a directory of another
  // user, or a link, would hand them over.
  for (const char* d : {"/tmp/root", "/tmp/root/.ssh", "/tmp/etc"}) {
    if (!sys::private_dir(d, 0700)) {
      qn_loginfo("mkfiles", "%s is not a directory of this program's own, accounts not written\n",
                 d);
      std::fprintf(stderr, "%s: %s\n", d, std::strerror(errno));
      return 0;
    }
  }

  // The file holds the password hashes.
  ConfFile passwd("/tmp/etc/passwd", 0600, "mkfiles");
  passwd.forbid(":");
  passwd.line("root:%s:0:0:Root User,,,:/tmp/root:/bin/sh", pw);
  passwd.line("reboot:%s:0:0:Root User,,,:/tmp/root:/sbin/reboot", pw);
  passwd.line("nobody:x:99:99:Nobody:/:/bin/false");
  if (!passwd.write()) return 0;
  ConfFile group("/tmp/etc/group", 0644, "mkfiles");
  group.raw("root:x:0:\nnobody:x:99:\n");
  if (!group.write()) return 0;

  // The boot's shared directories keep the modes the first boot stage
  // gave them (daemons of other users write logs and locks there).
  for (const char* d : {"/var/spool", "/var/spool/cron", "/var/lock", "/var/lock/subsys",
                        "/var/spool/cron/crontabs"})
    sys::private_dir(d, 0700, sys::kKeepMode);
  eval_va("touch", "/var/spool/cron/crontabs/root");
  for (const char* d : {"/var/lib", "/var/lib/misc", "/var/tmp", "/var/log"})
    sys::private_dir(d, 0700, sys::kKeepMode);
  eval_va("touch", "/var/log/messages");

  sys::chmod("/tmp", 01777);
  dns_to_resolv();

  if (nvram_match("unblock", "1")) {
    nvram_unset("unblock");
    start_telnetd();
    start_sshd();
  }
  return 0;
}

int setpasswd_main(int /*argc*/, char** /*argv*/) {
  start_mkfiles();
  return 0;
}

int setuserpasswd_main(int argc, char** argv) {
  // An empty password would store the hash of "", a login without one.
  if (argc < 3 || argv[1] == nullptr || argv[2] == nullptr || *argv[2] == '\0') {
    std::fputs("usage: setuserpasswd [username] [password]\n", stderr);
    return 22;
  }
  std::string user = zencrypt(argv[1]);
  std::string pass = zencrypt(argv[2]);
  // The plain password would stay visible in the process list for the
  // whole run: it is blanked in place once hashed.
  std::memset(argv[2], 0, std::strlen(argv[2]));
  if (user.empty() || pass.empty()) {
    qn_loginfo("setuserpasswd", "password hashing failed, credentials unchanged\n");
    return -1;
  }
  std::string factory = nvram_safe_get("http_factory_passwd");
  if (!factory.empty() && nvram_match("http_passwd", factory)) nvram_set("unblock", "1");
  nvram_set("http_username", user);
  nvram_set("http_passwd", pass);
  nvram_async_commit();
  start_mkfiles();
  return 0;
}
