// The wireless library: what the radios can do and the few operations on
// them that are not commands of their own.
//
// A radio is named by its primary interface "wlanN"; a virtual interface
// "wlanN.K" answers for its radio. Facts about the hardware (driver, bands,
// chains, capabilities, address) come from the board facts (platform/board.h,
// the `radio` lines of /etc/board, described in docs/wireless.md), so the
// sandbox answers exactly as the fixture board states. Channel lists follow
// the regulatory domain from built-in tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board.h"

// N of "wlanN" or "wlanN.K"; -1 for any other name.
int radio_index(std::string_view ifname);
// The board's facts of radio N; nullopt when the board does not list it.
std::optional<BoardRadio> radio_facts(int radio);

// Non-zero when the radio of the interface is driven by mac80211 (every
// radio but a "legacy" one).
int is_mac80211(std::string_view ifname);
// P of the radio's phyP.
int get_ath9k_phy_idx(int radio);
// The two-letter code of a country name setting ("UNITED_STATES" -> "US");
// "" for a name the table does not hold.
std::string getIsoName(std::string_view country);
// The code of the router's domain: wlan0_regdomain (default
// "UNITED_STATES"), "DE" for a name the table does not hold.
std::string regdomain_iso();
// Per-radio limits of the domain. The kernel applies them itself once the
// domain is set, so this has nothing left to do; kept as the call point.
void adjust_regulatory(int radio);

// Capability tests of the interface's radio.
int has_airtime_fairness(std::string_view ifname);
int is_ath9k(std::string_view ifname);
int has_ac(std::string_view ifname);
int has_2ghz(std::string_view ifname);
int has_5ghz(std::string_view ifname);
int has_qam256(std::string_view ifname);
int has_uapsd(std::string_view ifname);
int has_static_smps(std::string_view ifname);
int has_dynamic_smps(std::string_view ifname);
int has_beacon_limit(std::string_view ifname);
// A customer-premises board (the board file's caps word "cpe" on radio 0)
// and the EMP card of a legacy radio.
int iscpe();
int isEMP(std::string_view ifname);

// Bitmasks of the chains the hardware has, and setting the used ones.
int mac80211_get_avail_rx_antenna(std::string_view ifname);
int mac80211_get_avail_tx_antenna(std::string_view ifname);
void mac80211_set_antennas(std::string_view ifname, int tx, int rx);

// The 40 MHz mode word ("HT40+" or "HT40-") of the interface's channel
// (<if>_channel) within a channel of <if>_channelbw; sign is +1 or -1 and
// offset the distance, in 5 MHz steps, from the control channel to the
// centre of the wide channel: centre = control + 5 x sign x offset.
std::string get_channeloffset(std::string_view ifname, int* sign, int* offset);

// The radio's own MAC address (6 bytes); nullopt when it cannot be read.
std::optional<std::string> wl_hwaddr(std::string_view ifname);

// Bracketed HT and VHT capability words the hardware offers, narrowed by
// what is asked for ("[LDPC][SHORT-GI-20]...").
std::string mac80211_get_caps(std::string_view ifname, int shortgi, int greenfield, int wide,
                              int ldpc);
std::string mac80211_get_vhtcaps(std::string_view ifname, int shortgi, int wide80, int is160,
                                 int is8080, int subf, int mubf);

// A channel: its frequency and the arrangements a wide channel may take
// around it (bits as in the hostapd radio section: 0x08 secondary above,
// 0x10 below at 40 MHz; 0x04/0x08/0x10/0x20 position 1..4 of an 80 MHz
// block; 0x01..0x80 position 1..8 of a 160 MHz block).
struct ChannelRecord {
  int freq = -1;
  unsigned flags = 0;
};
// The radio's channels under the domain `country` (ISO code) usable at
// width bw (20, 40, 80, 160, 8080), at most max of them.
std::vector<ChannelRecord> mac80211_get_channels_simple(std::string_view ifname,
                                                        std::string_view country, int bw, int max);
// Automatic channel choice at a width code (0: 20 MHz, 1: 40, 2: 80,
// 4: 160); nullopt when it fails.
std::optional<ChannelRecord> mac80211autochannel(std::string_view ifname, int widthcode);
// Channel number of a frequency in MHz (0 when none).
int ieee80211_mhz2ieee(int mhz);
// Extra EAP lines for an authenticator using a RADIUS server ("" here: the
// server decides the methods).
std::string hostapd_eap_get_types();

// Switch radio `index` (or every radio for -1) on or off.
void radio_on(int index);
void radio_off(int index);
