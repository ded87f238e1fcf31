// Settings maintenance: factory defaults, the boot-time clean-up and the
// step-by-step upgrade of the store layout.
#pragma once

#include <string>
#include <string_view>

// Fills every unset setting from the factory-default table, or clears the
// store and loads the whole table when a reset is requested or the store
// looks empty; then repairs a few values and drops last boot's state.
int start_restore_defaults();
// Boot-time clean-up of run-time keys, value conversions and the layout
// upgrades up to the current `nvram_ver`.
int start_nvram();
// Unconditional reset to the factory defaults, committed to flash.
int start_defaults();

// The list rewrites of start_nvram, as pure functions of the old value:
// six-field `svqos_macs` entries (older four- and five-field entries are
// padded with "0"; entries of the "hostapd" and "pppd" kinds are dropped)
// and five-field `svqos_ips` entries. Parsing stops at the first entry that
// is incomplete; what came before it is kept.
std::string rewrite_svqos_macs(std::string_view value);
std::string rewrite_svqos_ips(std::string_view value);
