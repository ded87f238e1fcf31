// Network-block writers of the supplicant's file, shared with the legacy
// radios.
#pragma once

#include <string>

class ConfFile;

// The lines of an IBSS or mesh network: mode, fixed frequency, width.
void write_fixed_freq_block(ConfFile& f, const std::string& ifname, int adhoc, bool mesh);
// One enterprise network block per EAP method the interface's akm names
// (TLS, PEAP, TTLS, LEAP in this order); ssid nullptr takes <if>_ssid.
void write_eap_blocks(ConfFile& f, const std::string& ifname, const std::string* ssid,
                      bool sgi_check);
