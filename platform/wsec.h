// Wireless security settings maintained outside the radio configuration.
#pragma once

#include <string>
#include <string_view>

// Puts the WPA passphrase of every radio and virtual interface back to its
// factory default (interfaces without a default keep theirs).
void setWifiPass();
// Removes the security settings of WDS link `index` of radio `radio`.
void del_wds_wsec(int radio, int index);
// Appends a word to a blank-separated list.
void strspcattach(std::string& list, std::string_view word);
