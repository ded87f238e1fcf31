// Tables of the restriction filter groups.
#pragma once

#include <array>
#include <span>

struct BuiltinService {
  const char* name;
  bool p2p;  // protocol "p2p"; otherwise "l7"
};
using TelemetryAddr = std::array<int, 4>;
struct TelemetryNet {
  TelemetryAddr addr;
  int prefix;
};

// The 204 built-in service names, in byte order.
std::span<const BuiltinService> builtin_services();
// Blocks of the "windows-telemetry" service.
std::span<const TelemetryNet> windows_telemetry_nets();
// Addresses of the "ubnt-telemetry" service.
std::span<const TelemetryAddr> ubnt_telemetry_addrs();
