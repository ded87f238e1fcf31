// The SSH server. Its RSA host key lives in the settings store so that it
// survives reboots; the key files under /tmp are rewritten at every start.
#include <string>
#include <vector>

#include "daemons/daemons.h"
#include "daemons/launch.h"
#include "platform/conffile.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/hooks.h"

namespace {

constexpr const char* kSshdDeps =
    "sshd_enable http_username http_passwd sshd_rsa_host_key sshd_authorized_keys sshd_port "
    "sshd_passwd_auth sshd_forwarding";
constexpr const char* kSshDir = "/tmp/root/.ssh";
constexpr const char* kHostKey = "/tmp/root/.ssh/ssh_host_rsa_key";
constexpr const char* kAuthorizedKeys = "/tmp/root/.ssh/authorized_keys";
// The converted key passes through the private directory, never through a
// fixed name in /tmp that another user could pre-create and read.
constexpr const char* kTmpHostKey = "/tmp/root/.ssh/tmp_host_key";

// Generates a host key and stores it in OpenSSH form; true when one was
// stored.
bool generate_host_key() {
  // dropbearkey refuses to overwrite: a key file left from an earlier
  // start would otherwise survive a cleared setting.
  sys::remove(kHostKey);
  sys::remove(kTmpHostKey);
  eval_va("dropbearkey", "-t", "rsa", "-f", kHostKey);
  eval_va("dropbearconvert", "dropbear", "openssh", kHostKey, kTmpHostKey);
  auto key = sys::read_file(kTmpHostKey);
  if (!key || key->empty()) return false;
  nvram_set("sshd_rsa_host_key", *key);
  sys::remove(kTmpHostKey);
  return true;
}

}  // namespace

const char* sshd_deps() { return kSshdDeps; }
const char* sshd_proc() { return "dropbear"; }

int write_setting_file(std::string_view key, std::string_view path) {
  std::string value = nvram_safe_get(key);
  if (value.empty()) return -1;
  if (value.back() != '\n') value += '\n';
  // A key or a list of keys, taken whole: created owner-only.
  ConfFile f(path, 0600, "sshd");
  f.verbatim(value);
  return f.write() ? 0 : -1;
}

int start_sshd() {
  stop_sshd();
  if (nvram_matchi("sshd_enable", 0)) return 0;
  if (kept_off_by_factory_account("sshd")) return 0;
  if (!sys::private_dir(kSshDir, 0700)) {
    qn_loginfo("sshd", "%s is not a directory of this program's own, ssh daemon not started\n",
               kSshDir);
    return 0;
  }
  if (!nvram_matchi("sshd_keyready", 1)) sys::remove("/tmp/id_rsa_ssh");

  bool generated = false;
  if (nvram_safe_get("sshd_rsa_host_key").empty()) {
    generate_host_key();
    write_setting_file("sshd_rsa_host_key", kHostKey);
    generated = true;
  } else if (write_setting_file("sshd_rsa_host_key", kHostKey) == -1) {
    // The stored key is the router's identity: a file that cannot be
    // written is no reason to replace it.
    qn_loginfo("sshd", "cannot write %s, the stored host key is kept; ssh daemon not started\n",
               kHostKey);
    return 0;
  }
  // The store keeps the OpenSSH form; the daemon reads its own.
  eval_va("dropbearconvert", "openssh", "dropbear", kHostKey, kHostKey);
  nvram_unset("sshd_dss_host_key");
  if (generated) nvram_commit();
  write_setting_file("sshd_authorized_keys", kAuthorizedKeys);

  stop_sshd();
  std::vector<std::string> argv = {"dropbear", "-b", "/tmp/loginprompt", "-r", kHostKey,
                                   "-p",       nvram_safe_get("sshd_port")};
  if (!nvram_matchi("sshd_passwd_auth", 1)) argv.emplace_back("-s");
  if (nvram_matchi("sshd_forwarding", 1)) argv.emplace_back("-a");
  launch_daemon(argv);
  return 0;
}

int stop_sshd() {
  stop_process("dropbear", "ssh daemon");
  nvram_delstates(kSshdDeps);
  return 0;
}
