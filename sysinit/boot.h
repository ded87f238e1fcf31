// Bringing the machine up and down: device and driver initialisation, and
// the start-up and shut-down sequences the init program runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

// ---- initialisation ----------------------------------------------------
// Kernel file systems, /dev, run-time directories, hot-plug helper and the
// default queueing discipline. Runs first.
int start_devinit();
// Device nodes, console log level, wired and wireless drivers, the on-chip
// ports and their MAC addresses, board drivers, watchdog and LEDs.
int start_sysinit();
// Forgets the detection results and detects the wired drivers again.
int start_detectdrivers();

// Loads the drivers worth loading for the device list at `list_path`:
// when its digest equals the setting `state_key`, the modules remembered in
// `drivers_key`; otherwise every candidate in turn, keeping those that add
// an "eth" interface. 1 when a driver was kept or reloaded, else 0.
int detect_drivers(std::string_view list_path, std::string_view state_key,
                   std::string_view drivers_key, std::span<const char* const> candidates,
                   bool use_insmod);
// The PCI and the USB detection; the OR of their results.
int detect_net_drivers();
// The PCI candidate list, in the order it is tried.
std::span<const char* const> pci_net_drivers();
// The device identifier of PCI slot `slot` ("0b.0") of bus 0, as one word;
// "" when there is none.
std::string probe_atheros_slot(std::string_view slot);
// Ethernet PHY activity triggers on the board's generic LEDs 4 to 7.
void set_phy_led_triggers();

// ---- sequences ---------------------------------------------------------
// Once after sysinit: settings clean-up and defaults, tunables, account
// files, host name and the login banner.
int start_post_sysinit();
// Brings the router up, LAN before WAN, web server near the end, user
// scripts last.
int start_init_start();
// Takes the router down before a reboot.
int start_init_stop();
int start_init_restart();
// The user-facing portal services.
int start_init_user();

// Writes the login banner's three lines (/tmp/loginprompt).
void write_login_prompt();
