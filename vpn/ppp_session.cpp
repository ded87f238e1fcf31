#include "vpn/ppp_session.h"

#include "platform/nvram.h"
#include "platform/utils.h"
#include "platform/values.h"
#include "vpn/vpn.h"

namespace pppsrv {

bool secret_word(std::string_view s) {
  // val::word is asked first, so front() is reached only for text it accepted. A password such as
  // #x is turned down because pppd would read it as a comment.
  return val::word(s) && s.find_first_of("\"'\\") == std::string_view::npos && s.front() != '#';
}

bool account_user(std::string_view s) { return secret_word(s) && s != "*"; }
bool account_password(std::string_view s) { return secret_word(s) && s.front() != '@'; }

// A missing attribute file, a missing attribute or a value such as 10M ends as 0, which skips that
// direction and leaves its queue alone; 2048 gives a rate of 2048kbit.
void radius_rate_limits(ConfFile& f) {
  // The attribute file comes from the RADIUS server: only a number is
  // taken from it.
  f.raw(
      "attr() {\n"
      "  v=$(awk -v a=\"$1\" 'tolower($1) == tolower(a) { print $2; exit }' "
      "\"/var/run/radattr.$2\" "
      "2>/dev/null)\n"
      "  case \"$v\" in \"\"|*[!0-9]*) v=0 ;; esac\n"
      "  echo \"$v\"\n"
      "}\n"
      "IN=$(attr RP-Upstream-Speed-Limit \"$1\")\n"
      "OUT=$(attr RP-Downstream-Speed-Limit \"$1\")\n"
      "if [ \"$IN\" -gt 0 ] 2>/dev/null; then\n"
      "  tc qdisc del dev \"$1\" ingress 2>/dev/null\n"
      "  tc qdisc add dev \"$1\" handle ffff: ingress\n"
      "  tc filter add dev \"$1\" parent ffff: protocol ip prio 50 u32 match ip src 0.0.0.0/0 "
      "police rate \"$IN\"kbit burst \"$IN\"kbit drop flowid :1\n"
      "fi\n"
      "if [ \"$OUT\" -gt 0 ] 2>/dev/null; then\n"
      "  tc qdisc del dev \"$1\" root 2>/dev/null\n"
      "  tc qdisc add dev \"$1\" root tbf rate \"$OUT\"kbit latency 50ms burst \"$OUT\"kbit\n"
      "fi\n");
}

}  // namespace pppsrv

bool ppp_peer_db_persistent() {
  if (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) &&
      nvram_matchi("usb_automnt", 1) && nvram_match("usb_mntpoint", "jffs"))
    return true;
  return jffs_mounted() != 0;
}
