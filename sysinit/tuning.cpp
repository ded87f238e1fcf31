// Kernel network tunables from settings.
#include "sysinit/tuning.h"

#include <string>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sysctl.h"
#include "platform/values.h"

namespace {

// The value, or `def` when the setting is unset or empty (not stored).
std::string value_or(std::string_view key, std::string_view def) {
  std::string v = nvram_safe_get(key);
  return v.empty() ? std::string(def) : v;
}

// Old and new kernels name the same tunable differently; each name is
// written and the one the kernel lacks has no effect.
void write_all_names(std::string_view key, std::initializer_list<const char*> names) {
  // A count or a number of seconds: anything else the kernel refuses, and a
  // line break would put a second value in the file.
  std::string v = val::setting("conntrack", key, val::Range{0, 2147483647});
  // An empty value is no limit the kernel would take.
  if (v.empty()) return;
  for (const char* n : names) writeprocsysnet(n, v);
}

}  // namespace

int start_conntrack() {
  write_all_names("ip_conntrack_max", {"ipv4/ip_conntrack_max", "ipv4/netfilter/ip_conntrack_max",
                                       "nf_conntrack_max"});
  write_all_names("ip_conntrack_tcp_timeouts",
                  {"ipv4/netfilter/ip_conntrack_tcp_timeout_established",
                   "netfilter/nf_conntrack_tcp_timeout_established"});
  write_all_names("ip_conntrack_udp_timeouts",
                  {"ipv4/netfilter/ip_conntrack_udp_timeout", "netfilter/nf_conntrack_udp_timeout"});
  return 0;
}

int stop_conntrack() { return 0; }

void apply_network_tunables() {
  eval_va("/etc/preinit");
  start_conntrack();
  std::string cc = val::setting("sysctl", "tcp_congestion_control", val::kWord);
  if (cc.empty()) cc = "westwood";
  if (sys::read_file("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
    writeprocsysnet("ipv4/tcp_congestion_control", cc);
    return;
  }
  // Older kernels have one switch per algorithm.
  const char* westwood = cc == "westwood" ? "1" : "0";
  const char* bic = cc == "bic" ? "1" : "0";
  const char* vegas = cc != "westwood" && cc != "bic" ? "1" : "0";
  writeprocsysnet("ipv4/tcp_westwood", westwood);
  writeprocsysnet("ipv4/tcp_vegas_cong_avoid", vegas);
  writeprocsysnet("ipv4/tcp_bic", bic);
  writeprocsysnet("ipv4/tcp_vegas_alpha", value_or("net.ipv4.vegas_alpha", "3"));
  writeprocsysnet("ipv4/tcp_vegas_beta", value_or("net.ipv4.vegas_beta", "3"));
}

void write_sysctl_value(std::string_view dir, std::string_view key, std::string_view name,
                        std::string_view /*extra*/, int clean) {
  if (dir.empty()) return;
  if (clean != 0) {
    if (nvram_exists(key)) nvram_unset(key);
    return;
  }
  // A tunable holds one line (a number, a word, "4096 87380 174760"): a
  // line break would write a second value.
  std::string v = val::setting("sysctl", key, val::kLine);
  if (v.empty()) return;
  std::string path = std::string(dir) + "/" + std::string(name);
  sys::write_kernel(path, v);
}

int start_sysctl_config() {
  sysctl_apply(0, write_sysctl_value);
  return 0;
}

int start_sysctl_cleanup() {
  sysctl_apply(1, write_sysctl_value);
  return 0;
}
