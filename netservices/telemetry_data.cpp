// Data: the host names of two makers' telemetry services that the DNS
// server answers itself when the owner blocks them, and the browsers'
// DNS-over-HTTPS canary name. The lists are the files of
// netservices/telemetry/, compiled in by the build; SOURCES.md there says
// where each comes from, NOTICE holds the licence of the first.
#include "netservices/telemetry_data.h"

#include <cstddef>

extern const std::string_view qn_telemetry_ms[];
extern const std::size_t qn_telemetry_ms_size;
extern const std::string_view qn_telemetry_ubnt[];
extern const std::size_t qn_telemetry_ubnt_size;

std::span<const std::string_view> ms_telemetry_hosts() {
  return {qn_telemetry_ms, qn_telemetry_ms_size};
}
std::span<const std::string_view> ubnt_telemetry_hosts() {
  return {qn_telemetry_ubnt, qn_telemetry_ubnt_size};
}
std::string_view doh_canary_domain() { return "use-application-dns.net"; }
