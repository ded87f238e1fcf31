// What the PPTP and PPPoE servers share: account checks for their secrets
// files, the per-session script pieces, and the persistent-storage test.
#pragma once

#include <string>
#include <string_view>

#include "platform/conffile.h"
#include "platform/values.h"

namespace pppsrv {

// A user name, server name or password of a secrets file: one word pppd
// reads back unchanged (no blank, no control character, no quote or
// backslash, not starting with '#').
bool secret_word(std::string_view s);
inline constexpr val::Kind kSecretWord{secret_word, "one word"};
// The user name and the password of an account given field by field (not a
// secrets line of the owner's own): secret words that pppd takes as they
// are. It reads a name "*" as any client, and a secret starting with '@'
// as the name of a file to read the secret from.
bool account_user(std::string_view s);
bool account_password(std::string_view s);

// The RADIUS rate limits of a session, for ip-up: the attributes
// RP-Upstream-Speed-Limit and RP-Downstream-Speed-Limit of
// /var/run/radattr.$1 (kbit/s) police the ingress and shape the root
// queue; each replaces only the queue of its own direction.
void radius_rate_limits(ConfFile& f);

}  // namespace pppsrv
