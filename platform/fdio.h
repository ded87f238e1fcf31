// Whole-buffer reads and writes on an open descriptor, for the platform's
// own files (the seam, the settings store and the nvram command). Both
// retry after a signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace sys::detail {

// Writes all of `data`; false when a write fails.
bool write_all(int fd, std::string_view data);
// Appends everything up to the end of the file to `out`; false (errno
// set) when a read fails.
bool read_all(int fd, std::string& out);
// The host file `host` replaced by a new one with `mode` and `data`: a new
// file beside it (exclusive, no link followed, the mode set before any
// byte) renamed into place; `shown` names it in a log line (the router
// path). False with errno set.
bool replace_host_file(const std::string& host, std::string_view data, mode_t mode,
                       std::string_view shown = {});
// The host directory `host` and those above it made where missing, as
// sys::mkdir_p does with a router path. False with errno set.
bool mkdir_p_host(const std::string& host, mode_t mode);

}  // namespace sys::detail
