// Stations associated with a wireless interface, as the radio driver
// reports them (`iw dev <if> station dump` and `survey dump`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Fills `macs` with the addresses ("xx:xx:xx:xx:xx:xx") of the stations
// associated with `ifname` and returns their number; 0 when there is none,
// -1 when the driver could not be asked.
int getassoclist(std::string_view ifname, std::vector<std::string>& macs);
// Field 1: the signal level of station `mac` on `ifname`, in dB; field 2:
// the noise level of the channel in use. 0 when unknown.
int getWifiInfo(std::string_view ifname, std::string_view mac, int field);
