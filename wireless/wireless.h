// The radios: configuration of every radio and its interfaces, the
// authenticator and supplicant files and daemons, the site survey, the
// supervision of the daemons, mesh parameters, radio switching and timers,
// and the radios without mac80211. docs/wireless.md describes them.
#pragma once

#include <string>
#include <string_view>

// Services configurewifi, deconfigurewifi.
int start_configurewifi();
int start_deconfigurewifi();
// Tears every radio down and builds it again from the settings.
void configure_wifi();
// Stops the wireless daemons and removes every wireless interface.
void deconfigure_wifi();
void configure_single_ath9k(int radio);
void deconfigure_single_ath9k(int radio);
// Removes the interfaces of phy ("phyP"), or of every radio for "".
void delete_ath9k_devices(std::string_view phy);
void setRTS(std::string_view ifname);
// The width word for iw: "NOHT", "HT20", "HT40+", "HT40-", "80MHz",
// "160MHz" or "80+80MHz".
std::string gethtmode(std::string_view ifname);
// The interface's address in upper-case hex; "" when it cannot be read.
std::string get_wifi_hwaddr(std::string_view ifname);

// Daemons and placement of one mac80211 radio's interfaces.
void start_radio_daemons(int radio, std::string_view ifname);

// Access-point file /tmp/<radio>_hostap.conf and its daemon. first = 1
// starts the file with its radio section. True when the interface's
// section was written; false when it was left out (a refused name, key or
// server) or contributes none (akm "8021X"), and the file is then as if
// the interface were not there: the next one opens it.
bool configure_hostapd(std::string_view radio, int first, int k);
void start_hostapd(std::string_view conffile, std::string_view ifname);
// The ciphers selected for an interface, appended to the lists
// (space-separated; group words once each). group may be nullptr.
void get_cipher_lists(std::string_view ifname, std::string& pairwise, std::string* group,
                      int strict);

// Station file /tmp/<if>_wpa_supplicant.conf.
void configure_supplicant(std::string_view ifname, int adhoc);

// Services checkhostapd, restarthostapd, restarthostapd_ifneeded.
int start_checkhostapd();
int start_restarthostapd();
int start_restarthostapd_ifneeded();
void supervise_radios(int kind);
void supervise_interface(std::string_view ifname, int kind);

// Services mesh_params, radio_on*, radio_off*, radio_timer (wland: wireless/wland.h).
int mesh_params_main(int argc, char** argv);
int start_radio_on();
int start_radio_on_0();
int start_radio_on_1();
int start_radio_on_2();
int start_radio_off();
int start_radio_off_0();
int start_radio_off_1();
int start_radio_off_2();
int stop_radio_on();
int stop_radio_on_0();
int stop_radio_on_1();
int stop_radio_on_2();
int stop_radio_off();
int stop_radio_off_0();
int stop_radio_off_1();
int stop_radio_off_2();
int start_radio_timer();
int stop_radio_timer();

// Service site_survey.
int site_survey_main(int argc, char** argv);

// Legacy radios: configuration, teardown, daemons, service supplicant.
void configure_legacy_radio(int radio);
void deconfigure_legacy_radio(int radio);
void set_mac_filter(std::string_view ifname);
int supplicant_main(int argc, char** argv);
