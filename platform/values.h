// What a value must look like before it is placed into generated text: a
// configuration file, a rule, a command word, a kernel module parameter.
//
// Every check is defined here once; generators never write their own. A
// value from the settings store, a DHCP lease, the PPP daemon's environment
// or a peer is untrusted: it becomes part of a file or command only when
// the check for what the place expects takes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace val {

// ---- names -----------------------------------------------------------------
// An interface name the kernel takes: 1 to 15 characters of
// [A-Za-z0-9._@+-], not "." or "..", not starting with '-' (a command or a
// rule would read it as an option), and not a word a daemon reads as a
// number or an address instead of a name: not made only of hex digits and
// dots ("0", "1.2.3", "cafe"), nor "0x" and hex digits. (A VLAN "eth0.1"
// and an alias "br0:0" are written without the alias part: ':' is not
// allowed.)
bool ifname(std::string_view s);
// Any name the kernel itself takes for an interface: 1 to 15 bytes, not
// "." or "..", no '/', ':', blank or control character. The seam's guard
// before a name reaches a /sys path or an ioctl; a name placed into text
// passes ifname above.
bool kernel_ifname(std::string_view s);
// A host name label list: 1 to 63 characters of [A-Za-z0-9._-], not
// starting with '.' or '-'.
bool hostname(std::string_view s);
// A domain name: at most 253 characters of [A-Za-z0-9.-_], labels of at
// most 63 characters, not starting with '.' or '-'.
bool domain(std::string_view s);

// ---- addresses -------------------------------------------------------------
// A strict dotted quad: four decimal numbers 0 to 255 of one to three digits,
// none with a leading zero (iptables and inet_aton read "010" as octal 8,
// inet_pton refuses it).
bool ipv4(std::string_view s);
// A dotted-quad netmask whose one bits are contiguous (0.0.0.0 included).
bool netmask(std::string_view s);
// An IPv4 network: a dotted quad, optionally "/0" to "/32".
bool ipv4_net(std::string_view s);
// An IPv6 address in text form (as inet_pton takes it).
bool ipv6(std::string_view s);
// An IPv6 prefix "addr/n", n from 0 to 128.
bool ipv6_prefix(std::string_view s);
// An IPv4 or an IPv6 address (a DNS server, a hosts file entry).
bool ip_address(std::string_view s);
// A server a daemon reaches by name or by IPv4 address: a dotted quad or
// a domain name.
bool server(std::string_view s);
// A MAC address "xx:xx:xx:xx:xx:xx" (either case).
bool mac(std::string_view s);
// A MAC address in which any hex digit may be '*' (a match pattern).
bool mac_wild(std::string_view s);

// ---- numbers ---------------------------------------------------------------
// A decimal port 0 to 65535, without a leading zero (iptables reads "010"
// as octal 8 and refuses "080").
bool port(std::string_view s);
// A VLAN id the kernel takes for an 802.1Q device: 0 to 4094 (4095 is
// reserved), without a leading zero: the kernel names the device after the
// number, so "007" would make eth0.7 where the name says eth0.007.
bool vlan_id(std::string_view s);
// A port, or "first:last" with first not above last (iptables' form).
bool port_range(std::string_view s);
// Two ports that make the range "first:last" (first not above last).
bool port_pair(std::string_view first, std::string_view last);
// A decimal number (digits only, optional leading '-' when lo < 0) from lo
// to hi; nullopt otherwise. Never overflows, whatever the length.
std::optional<long long> number(std::string_view s, long long lo, long long hi);
inline bool in_range(std::string_view s, long long lo, long long hi) {
  return number(s, lo, hi).has_value();
}

// ---- text ------------------------------------------------------------------
// Text that stays on one line: no control character (below 0x20, or 0x7f).
bool single_line(std::string_view s);
// One word: non-empty, single_line, no blank.
bool word(std::string_view s);
// The same with a fixed set of characters: every byte is alphanumeric or
// one of `extra`. The building block of the checks above, for the rare
// place with a character set of its own (a kernel module's mode word).
bool chars_in(std::string_view s, std::string_view extra);
// One component of a path, for a file name built from a value: non-empty,
// single_line, no '/', not "." or "..", so the path cannot leave its
// directory.
bool path_component(std::string_view s);

// ---- wireless ------------------------------------------------------------
// Hex digits only, an even number of them (1 byte a pair), not empty.
bool hex(std::string_view s);
// Well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool utf8(std::string_view s);
// A WPA passphrase: 8 to 63 printable ASCII characters.
bool wpa_passphrase(std::string_view s);
// A WPA pre-shared key: exactly 64 hex digits.
bool wpa_psk(std::string_view s);
// A WEP key: 10, 26 or 32 hex digits, or 5, 13 or 16 printable ASCII
// characters (other than '"') in double quotes.
bool wep_key(std::string_view s);

// ---- reading settings through a check --------------------------------------
// Signature of every check above, so it can be passed to setting().
using Check = bool (*)(std::string_view);

// A check with the one wording of what it takes, for the kinds of value
// most settings hold: val::setting(tag, key, val::kIpv4). An area's own
// kind (a daemon's identifier, a URL scheme) is a Kind of that area's.
struct Kind {
  Check ok;
  std::string_view what;
};
inline constexpr Kind kIfname{ifname, "an interface name"};
inline constexpr Kind kIpv4{ipv4, "an IPv4 address"};
inline constexpr Kind kIpv4Net{ipv4_net, "an IPv4 network"};
inline constexpr Kind kNetmask{netmask, "a netmask"};
inline constexpr Kind kServer{server, "a host name or address"};
inline constexpr Kind kPort{port, "a port"};
inline constexpr Kind kDomain{domain, "a domain name"};
inline constexpr Kind kHostname{hostname, "a host name"};
inline constexpr Kind kIpv6{ipv6, "an IPv6 address"};
inline constexpr Kind kMac{mac, "a MAC address"};
inline constexpr Kind kLine{single_line, "one line of text"};
inline constexpr Kind kWord{word, "one word"};
inline constexpr Kind kHex{hex, "hex digits"};
inline constexpr Kind kWepKey{wep_key, "a WEP key"};

// A number from lo to hi, written as the setting holds it. `what` words a
// refusal where the number has a meaning of its own ("a byte count"); left
// empty, a refusal says "a number from <lo> to <hi>".
struct Range {
  long long lo;
  long long hi;
  std::string_view what = {};
};
// A 16-bit field (a port, an MTU, a count) as the daemons read a number.
inline constexpr Range kUint16{0, 65535};

// A value read through a kind: the value when it is empty or the kind
// takes it; otherwise "" and one log line under `tag`: "<name> is not
// <what>, left out". The same line is logged once per process (one
// invocation, one build), however many writers read the value. `name` is
// what the value is known by: a setting's key, a variable of a daemon's
// environment.
std::string checked(std::string_view tag, std::string_view name, std::string value,
                    const Kind& kind);
// A setting read through a kind, as checked() above.
std::string setting(std::string_view tag, std::string_view key, const Kind& kind);
// The same with the value a setting stands for when it is empty or
// refused (a refusal is logged as above).
std::string setting_or(std::string_view tag, std::string_view key, const Kind& kind,
                       std::string_view fallback);
// A value that must be there: the value when the kind takes it; nullopt
// otherwise, with the refusal's log line, an empty value included.
std::optional<std::string> required(std::string_view tag, std::string_view name, std::string value,
                                    const Kind& kind);
std::optional<std::string> setting_required(std::string_view tag, std::string_view key,
                                            const Kind& kind);
// The same for a value that must also fit in `max` bytes (a daemon that
// reads lines of a fixed size refuses a longer one, often with the whole
// file): a longer value is refused by its key alone, "<key> is not <what>
// of at most <max> characters, left out", never by its text.
std::string setting(std::string_view tag, std::string_view key, const Kind& kind, size_t max);
// A check of one place's own, with its wording, written there.
inline std::string setting(std::string_view tag, std::string_view key, Check ok,
                           std::string_view what) {
  return setting(tag, key, Kind{ok, what});
}
inline std::string setting(std::string_view tag, std::string_view key, Check ok,
                           std::string_view what, size_t max) {
  return setting(tag, key, Kind{ok, what}, max);
}
// A numeric setting as text: its value when it is empty or a number from
// lo to hi; otherwise "" and "<key> is not a number from <lo> to <hi>,
// left out".
std::string setting(std::string_view tag, std::string_view key, Range range);
// A number read from text: the number when the text is one in the range;
// nullopt when the text is empty, and nullopt with the log line above (in
// the range's wording) otherwise.
std::optional<long long> checked_number(std::string_view tag, std::string_view name,
                                        std::string_view text, Range range);
// A numeric setting as a number, as checked_number() above.
std::optional<long long> setting_number(std::string_view tag, std::string_view key, Range range);
// The same with the number an empty or refused setting stands for.
long long setting_number(std::string_view tag, std::string_view key, long long lo, long long hi,
                         long long fallback);
// A blank-separated list setting of which every word is of `kind`: the
// words that are, joined by single blanks; each other word is left out
// with its own log line ("<key>: entry '<word>' left out: not <what>").
std::string setting_words(std::string_view tag, std::string_view key, const Kind& kind);
// The blank-separated words of a list value that are of `kind`, in order;
// each other word is refused on its own as above, under `name`.
std::vector<std::string> entries(std::string_view tag, std::string_view name, std::string_view text,
                                 const Kind& kind);
// Those words joined by single blanks, as setting_words() for a value that
// is not a setting (a variable of a daemon's environment).
std::string checked_words(std::string_view tag, std::string_view name, std::string_view text,
                          const Kind& kind);
// The same for a list setting.
std::vector<std::string> setting_entries(std::string_view tag, std::string_view key,
                                         const Kind& kind);

// The one wording of a refusal. `refuse` is for a whole setting, `refuse_entry`
// for one entry of a list setting: "<key>: entry '<entry>' left out: <why>"
// (the entry with control characters escaped; of a secret setting,
// nvram_secret, "<key>: an entry left out: <why>"). Both log once per
// process for the same text.
void refuse(std::string_view tag, std::string_view key, std::string_view what);
void refuse_entry(std::string_view tag, std::string_view key, std::string_view entry,
                  std::string_view why);
// An entry that is not of `kind`: why is "not <what>".
void refuse_entry(std::string_view tag, std::string_view key, std::string_view entry,
                  const Kind& kind);

// The value with control characters written as \n, \r, \t or \xNN, for a
// log line that must stay one line.
std::string escaped(std::string_view s);

// The bytes of base64 text (line breaks and blanks between its groups
// allowed, as a pasted bundle has them); nullopt when it is not base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace val
