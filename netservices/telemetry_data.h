// Host names the DNS server answers locally instead of forwarding when
// the owner blocks a maker's telemetry, and the canary name browsers ask
// before they switch to their own encrypted resolver.
#pragma once

#include <span>
#include <string_view>

std::span<const std::string_view> ms_telemetry_hosts();
std::span<const std::string_view> ubnt_telemetry_hosts();
// Answered with "no such name", it tells browsers to keep the network's
// resolver.
std::string_view doh_canary_domain();
