// What the OpenVPN server and client share: the checked values of their
// configuration lines, the key files, the owner's free configuration text,
// and the launch.
#pragma once

#include <string>
#include <string_view>

#include "platform/conffile.h"
#include "platform/values.h"

namespace ovpn {

inline constexpr const char* kTag = "openvpn";

// OpenVPN reads a configuration line of at most 254 characters before
// its newline and refuses the whole file for a longer one.
inline constexpr size_t kLineMax = 254;
// The room a line leaves for its value after `directive` and a blank.
constexpr size_t room(std::string_view directive) { return kLineMax - directive.size() - 1; }

// One word of [A-Za-z0-9._:+!@-], as OpenVPN reads a value. A word or a
// line of text for the line of a directive is read with room(directive) as
// its limit, so a value that would not fit is refused (by key, never by
// text).
inline constexpr val::Kind kWord{
    [](std::string_view s) { return val::word(s) && val::chars_in(s, "._:+!@-"); }, "one word"};

// "udp", "udp4" and "udp6".
bool is_udp(std::string_view proto);
// A "*_tlscip" value that names cipher suites. The setting holds a suite
// list ("TLS-ECDHE-...") or "0" for none: asking for its integer value
// would take every real list for none.
bool has_tls_ciphers(std::string_view value);

// The cipher of a static-key tunnel from `key`: there is no negotiation
// without TLS and OpenVPN's own default (BF-CBC) is gone from current
// crypto libraries, so an empty setting gives AES-256-CBC. A cipher that
// needs TLS (GCM, CCM, ChaCha20-Poly1305) is refused (logged) and gives
// the same.
std::string static_cipher(std::string_view key);

// The TLS key line from <prefix>_tlsauth and <prefix>_tls_btn: tls-crypt
// (1) or tls-auth with `direction` (0) of the key file in `dir`. tls-auth
// signs with the digest of <prefix>_auth, so with "none" there it is left
// out (logged): OpenVPN refuses the pair.
void tls_key(ConfFile& f, std::string_view prefix, std::string_view dir, int direction);

// "data-ciphers a:b:c" from <prefix>_dc1 to _dc3 (at most 127 characters).
void data_ciphers(ConfFile& f, std::string_view prefix);
// The compression line from <prefix>_lzo, nothing for "off".
void compression(ConfFile& f, std::string_view prefix);
// The owner's free configuration text (openvpn_config, openvpncl_config),
// line by line. A line naming a program for OpenVPN to run (up, down,
// route-up, tls-verify, a plugin ...) or another file to read is left out
// with a log line: those are the router's own.
void free_text(ConfFile& f, std::string_view key);

// Writes the value of `key` whole to `path` when it is set (0600 for a
// secret). False when it is set and the file cannot be written.
bool key_file(std::string_view path, std::string_view key, mode_t mode);

}  // namespace ovpn
