// The one list of hostile setting values, and the sweep that puts them in
// every setting a service reads (docs/sandbox.md, "The hostile sweep").
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/sandbox.h"

namespace qntest {

// Every hostile value carries this word right after what would end a
// line, a word or a command if it were used unchecked; finding the word at
// the start of a line of a file, or as a word of its own in a command,
// shows that it got loose.
inline constexpr const char* kLoose = "QNLOOSE";

// Line breaks, shell words, quotes, blanks, path climbing, non-numbers and
// overlong numbers, an empty value, and one of 4 KiB.
const std::vector<std::string>& hostile_values();

struct SweepRow {
  std::string service;     // the service name
  Lines args;              // what follows the name ({"start"} when empty)
  Lines keys;              // the settings it reads: every one gets the value
  Lines files;             // the files it writes (router paths); each must be
                           // there after a run on plain settings
  Settings on = {};        // set after the hostile values, so that the paths
                           // that place values run (enable switches)
  Lines verbatim = {};     // files that are a setting's text by design
                           // (user scripts): not checked for lines
  std::map<std::string, std::string> env = {};  // environment of the run
  // An argument or environment value "$hostile" is the hostile value too.
};

// Shown by gtest as the service and its arguments.
void PrintTo(const SweepRow& row, std::ostream* os);

// Runs the row: a fresh sandbox on the fixture board and factory defaults,
// a run on plain settings (every file of the row must be written), then per
// hostile value a fresh sandbox with the value in every key. Checks (as
// gtest failures naming the row, key set and value): no crash or sanitizer
// report, no loose line in any file under the root, no loose word in any
// traced command or shell line.
void sweep(const SweepRow& row);

// The check of one finished run, for areas that drive the service
// themselves: "" or what got loose, and where.
std::string loose_in(const Sandbox& sb, const Lines& verbatim = {});

}  // namespace qntest
