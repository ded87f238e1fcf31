// IPv4 address and mask operations: parsing, network and broadcast
// addresses, prefix lengths, completing short address forms, and the
// checks that decide whether a settings value is an address or a number;
// and the host part of an IPv6 prefix.
//
// Addresses are 32-bit values in network byte order (struct in_addr), as
// inet_aton reads and inet_ntoa prints them.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The status of a text that does not parse (-EINVAL).
inline constexpr int INET_EINVAL = -22;

// "a.b.c.d/n" into address and mask: 0, or INET_EINVAL (outputs untouched)
// when the address does not parse or n is not a number from 0 to 32.
int inet_cidr_to_addr(std::string_view text, in_addr* addr_out, in_addr* mask_out);
// Network address of an address under a mask.
in_addr inet_netaddr_of(in_addr addr, in_addr mask);
// Broadcast address of a network.
in_addr inet_bcastaddr_of(in_addr net, in_addr mask);
// "a.b.c.d/n": the address as given and the number of leading one bits of
// the mask (at most 18 characters).
std::string inet_addr_to_cidr(in_addr addr, in_addr mask);
// Dotted text of an address.
std::string inet_to_text(in_addr addr);
// Parses the way inet_aton does (shorthand and hex forms included).
bool inet_from_text(std::string_view text, in_addr* out);
// Number of leading one bits of a mask.
int inet_mask_bits(in_addr mask);
// Mask of a prefix length (clamped to 0..32).
in_addr inet_mask_of_bits(int bits);

// The interface's address with its mask in CIDR form ("10.0.0.1/24"), ""
// when it has no IPv4 address.
std::string get_ipfrominterface(std::string_view ifname);

// Prefix length of a dotted netmask: its leading one bits; 0 when the text
// is not four dotted numbers from 0 to 255.
int getmask(std::string_view netmask);

// A strict dotted quad: four decimal numbers 0 to 255 of one to three
// digits each, nothing else.
bool sv_valid_ipaddr(std::string_view text);
// A decimal number (digits only, at most nine) from low to high.
bool sv_valid_range(std::string_view text, int low, int high);

// Octet i (0 to 3) of a strict dotted quad; 0 when the text is not one or
// i is out of range.
int get_single_ip(std::string_view text, int i);
// The four numbers of a dotted address, of one to three digits each (a
// leading zero read as decimal, as the owner meant it); nullopt when the
// text is not four such numbers from 0 to 255.
std::optional<std::array<int, 4>> inet_octets(std::string_view text);
// The four numbers of a dotted address as one number, the first one
// highest (host order, for arithmetic on ranges): 0 when the text is not
// four numbers. A leading zero ("010") is read as ten, as the owner meant
// it, not as octal.
uint32_t inet_quad_value(std::string_view text);

// The end of a range written in short form, completed from its start: a
// short end ("20", "2.20") replaces the last octets of the start
// ("192.168.1.5" and "20" give "192.168.1.20"); a full address is taken as
// it is. "" when the start is not a strict dotted quad or the end is not
// one to four dotted numbers from 0 to 255.
std::string get_complete_ip(std::string_view from, std::string_view to);

// The broadcast address of addr/mask as a dotted quad; "" when either does
// not parse.
std::string get_broadcast(std::string_view addr, std::string_view mask);

// ---- IPv6 --------------------------------------------------------------------
// Host `host` of the network addr/bits: the first `bits` bits of the IPv6
// address `addr` (text), every later bit cleared, and `host` set in the
// lowest 32 bits, in the compressed form; "" when `addr` is not an IPv6
// address. (addr, 64, 0) is the network of a /64; (prefix, 112, 1) the
// prefix with its last group set to 1.
std::string inet6_host(std::string_view addr, int bits, uint32_t host);
