// Data: the host names of two makers' telemetry services that the DNS
// server answers itself when the owner blocks them, and the browsers'
// DNS-over-HTTPS canary name.
//
// REVIEW BEFORE EVERY RELEASE: makers move and add collection endpoints.
// These lists must be checked against the vendors' current lists (and a
// maintained block list) before a release. They are deliberately short:
// each name is a well-known collection endpoint, and blocking one name
// also blocks every name below it. See docs/dns.md.
#include "netservices/telemetry_data.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 12> kMsTelemetry = {
    "vortex.data.microsoft.com",
    "vortex-win.data.microsoft.com",
    "v10.vortex-win.data.microsoft.com",
    "settings-win.data.microsoft.com",
    "v10.events.data.microsoft.com",
    "self.events.data.microsoft.com",
    "telemetry.microsoft.com",
    "watson.telemetry.microsoft.com",
    "oca.telemetry.microsoft.com",
    "sqm.telemetry.microsoft.com",
    "telecommand.telemetry.microsoft.com",
    "watson.microsoft.com",
};

constexpr std::array<std::string_view, 1> kUbntTelemetry = {
    "trace.svc.ui.com",
};

}  // namespace

std::span<const std::string_view> ms_telemetry_hosts() { return kMsTelemetry; }
std::span<const std::string_view> ubnt_telemetry_hosts() { return kUbntTelemetry; }
std::string_view doh_canary_domain() { return "use-application-dns.net"; }
