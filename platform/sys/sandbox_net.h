// Inside of the sandbox backend: the commands that change the kernel's
// network state, applied to the modelled kernel (docs/sandbox.md,
// "Commands that change interfaces"). Only the sandbox backend includes it.
#pragma once

#include <string>
#include <vector>

namespace sys::detail {

// Applies the command's effect through the backend's own interface,
// bridge and route operations, when it is one of the modelled commands
// (ifconfig, vconfig, ip link/addr/route, brctl, ifenslave, route, tc). What
// the kernel would refuse leaves a "refused" trace line and a status 1.
// The effect itself is not traced again: the command's exec line says it.
// A listing (tc's show forms) is appended to *listing when it is given;
// `input` is the command's standard input (tc -batch -). Returns the
// command's exit status, or -1 when the command is not one of these.
int model_net_command(const std::vector<std::string>& argv, const std::string* input = nullptr,
                      std::string* listing = nullptr);
// tc: the queueing of each interface (sandbox_tc.cpp).
int model_tc(const std::vector<std::string>& argv, const std::string* input, std::string* listing);

// While set, the sandbox backend records only "refused" lines.
extern bool sandbox_quiet;

}  // namespace sys::detail
