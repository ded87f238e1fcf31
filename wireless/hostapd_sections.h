// Section writers of the authenticator's file, shared with the legacy
// radios.
#pragma once

#include <string>

class ConfFile;

// The WPA section of one interface; false (nothing written, logged) when
// its key is refused.
bool write_hostapd_wpa(ConfFile& f, const std::string& name, bool first);
