// The firewall lock /tmp/.fw_lock, shared by every process that changes the
// packet filter: the build, the stop and the run-time restriction switch.
//
// Taking it is one atomic step (the file is created only when it does not
// exist), so two writers never both believe they hold it. A holder that
// died leaves the file behind; the next writer waits for it at most 10
// seconds and then takes it over, so a crash never blocks the firewall for
// good.
#pragma once

inline constexpr const char* FW_LOCK_FILE = "/tmp/.fw_lock";

// Waits while another process holds the lock: up to 11 tests with a sleep
// of one second between them; then takes it (content "L").
void fw_lock();
// Releases the lock if this process holds it.
void fw_unlock();
// Whether this process holds the lock.
bool fw_lock_held();
// Ends the process with `status` after releasing the lock, for the writers
// that cannot go on (a rule or state file that cannot be created): the
// next writer then does not have to wait out a lock nobody holds.
[[noreturn]] void fw_exit(int status);
