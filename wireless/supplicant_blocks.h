// Network-block writers of the supplicant's file, shared with the legacy
// radios.
#pragma once

#include <string>

class ConfFile;

// The cipher lines of a WPA-PSK network: the pairwise and group lists the
// interface's settings give, else those its crypto setting names (a mesh
// never scans and offers CCMP alone as group cipher). The legacy radios
// know CCMP and TKIP only (wide_ciphers false).
void write_cipher_lines(ConfFile& f, const std::string& ifname, bool mesh, bool wide_ciphers);
// The lines of an IBSS or mesh network: mode, fixed frequency, width.
void write_fixed_freq_block(ConfFile& f, const std::string& ifname, int adhoc, bool mesh);
// One enterprise network block per EAP method the interface's akm names
// (TLS, PEAP, TTLS, LEAP in this order); ssid nullptr takes <if>_ssid.
void write_eap_blocks(ConfFile& f, const std::string& ifname, const std::string* ssid,
                      bool sgi_check);
