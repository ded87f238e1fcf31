// The settings store: text keys with text values, kept in RAM under
// /tmp/nvram (an LMDB environment shared by every process) and copied to
// flash by nvram_commit.
//
// Reads are always fresh: a value written by another process is seen by the
// next read. Each write is one atomic transaction. Values are returned as
// std::string, so they stay valid for as long as the caller keeps them.
#pragma once

#include <fmt/printf.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Capacity in bytes: the sum over all settings of key, '=', value and a
// terminating NUL, as a real NVRAM partition counts it.
#ifndef QN_NVRAM_SPACE
#define QN_NVRAM_SPACE 1048576
#endif

// Where the store lives (router paths).
inline constexpr const char* NVRAM_RAM_DIR = "/tmp/nvram";
inline constexpr const char* NVRAM_FLASH_FILE = "/etc/nvram/nvram.bin";

// nullopt when unset.
std::optional<std::string> nvram_get(std::string_view key);
// "" when unset.
std::string nvram_safe_get(std::string_view key);
int nvram_geti(std::string_view key);
std::string nvram_prefix_get(std::string_view name, std::string_view prefix);
// The value; when unset, `def`, which is also stored under the key.
std::string nvram_default_get(std::string_view key, std::string_view def);
int nvram_default_geti(std::string_view key, int def);

int nvram_exists(std::string_view key);
int nvram_empty(std::string_view key);
// Non-zero when the blank-separated value contains `word`.
int nvhas(std::string_view key, std::string_view word);
int nvram_match(std::string_view key, std::string_view value);
int nvram_matchi(std::string_view key, int value);
int nvram_invmatch(std::string_view key, std::string_view value);
int nvram_invmatchi(std::string_view key, int value);
int nvram_default_match(std::string_view key, std::string_view value, std::string_view def);
int nvram_default_matchi(std::string_view key, int value, int def);

// 0 when stored; -1 when refused (invalid key, or the store would pass its
// capacity; nothing already stored is lost). The reason goes to the log.
int nvram_set(std::string_view key, std::string_view value);
int nvram_seti(std::string_view key, int value);
int nvram_unset(std::string_view key);
int nvram_safe_unset(std::string_view key);
int nvram_clear();
// Stores all pairs in one transaction (later pairs win): 0, or -1 with
// nothing changed when a pair is invalid or the result would pass the
// capacity.
int nvram_set_all(const std::vector<std::pair<std::string, std::string>>& pairs);
// Why the last refused or failed operation of this process failed.
const std::string& nvram_error();
// True when the last read could not take a snapshot of the store (it
// cannot be opened, or no reader slot came free): what that read returned
// says nothing about the settings.
bool nvram_read_failed();
// Takes and releases one snapshot: false (logged) when the store cannot be
// read now.
bool nvram_readable();

// Bytes used, counted as for the capacity.
std::size_t nvram_size();
// Every setting, sorted by key.
std::vector<std::pair<std::string, std::string>> nvram_getall();
// Number of the store's last committed transaction; moves with every write
// by any process and only then. 0 when the store cannot be opened.
std::uint64_t nvram_generation();

// Settings that hold secrets (passwords, keys, shared secrets, SNMP
// communities): their values are never logged, traced or shown. The one
// list is in platform/nvram_secrets.cpp.
bool nvram_secret(std::string_view key);
// The text with every secret setting's value (or, for a list of accounts,
// each account's secret) replaced by "<hidden>"; runs shorter than four
// bytes are left. The log and the trace pass their lines through it.
std::string nvram_hide_secrets(std::string_view text);
// The same with the secret settings given (key, value), for text that
// comes from other stores than this process's own (the plan of a change
// compares two routers).
std::string nvram_hide_secrets(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& values);
// The set secret settings and their values, for nvram_hide_secrets: read
// afresh when the store changed, and only in a process that already has
// the store open (the filter never opens it); otherwise the last ones read.
const std::vector<std::pair<std::string, std::string>>& nvram_secret_values();

// Writes the store to flash before returning; 0 on success.
int nvram_commit();
// Starts a commit in the background and returns at once.
void nvram_async_commit();

// The flash copy as found: `present` is false when there is none; `valid`
// false (with the reason in `error`) when it is truncated or damaged.
struct NvramFlashCopy {
  bool present = false;
  bool valid = false;
  std::string error;
  std::vector<std::pair<std::string, std::string>> settings;
};
NvramFlashCopy nvram_flash_read();

// The factory-default table, as compiled into the program, in file order.
const std::vector<std::pair<std::string, std::string>>& nvram_defaults();
// Stores every factory default whose key is unset.
void load_defaults();
void free_defaults();

// Write the value (exactly, "" when unset) to a file; 0 or -1. The file is
// created with `mode`; pass 0600 for keys and passwords so the file is never
// readable by others, not even briefly.
int nvram2file(std::string_view key, std::string_view path, mode_t mode = 0644);
int writenvram(std::string_view key, std::string_view path, mode_t mode = 0644);
int write_nvram(std::string_view path, std::string_view key, mode_t mode = 0644);
int fwritenvram(std::string_view key, std::FILE* file);

// Dependency records: whether the keys of a blank-separated list changed
// since this same list was last recorded (never recorded counts as
// changed); records the current values. Records are kept per list, so two
// services that watch the same key each notice its change.
int nvram_states(std::string_view list);
int nvram_delstates(std::string_view list);
int nvram_state_change(std::string_view key);

// The `n` forms build the key with a printf format.
template <typename... A>
std::string nvram_nget(const char* fmt, const A&... a) {
  return nvram_safe_get(fmt::sprintf(fmt, a...));
}
template <typename... A>
int nvram_ngeti(const char* fmt, const A&... a) {
  return nvram_geti(fmt::sprintf(fmt, a...));
}
template <typename... A>
int nvram_nmatch(std::string_view value, const char* fmt, const A&... a) {
  return nvram_match(fmt::sprintf(fmt, a...), value);
}
template <typename... A>
int nvram_nset(std::string_view value, const char* fmt, const A&... a) {
  return nvram_set(fmt::sprintf(fmt, a...), value);
}
template <typename... A>
int nvram_nseti(int value, const char* fmt, const A&... a) {
  return nvram_seti(fmt::sprintf(fmt, a...), value);
}

// The text form of settings used by `nvram export`/`import` and by the
// defaults files: one `key=value` a line, with \\, \n, \r, \t and \xHH
// escapes in the value, so any value without NUL round-trips. Lines that
// are empty or start with '#' are ignored on reading.
std::string nvram_escape(std::string_view value);
std::optional<std::string> nvram_unescape(std::string_view text);
// Parses a whole text; nullopt (with the bad line number in *bad_line)
// when a line is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> nvram_parse_text(
    std::string_view text, int* bad_line = nullptr);
// A key is 1 to 255 printable ASCII characters without '=' or blanks that
// does not start with '#' (it would read back as a comment).
bool nvram_valid_key(std::string_view key);

// For tests, and for the preview's plan of two sandboxes: closes the store
// so the next use opens it afresh (under a changed QUENLIT_ROOT).
void nvram_reset_for_tests();

// Entry point of the `nvram` command.
int nvram_cli_main(int argc, char** argv);
