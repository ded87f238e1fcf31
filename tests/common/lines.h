// Line helpers every area's tests share: cutting text and traces into
// lines, building expected lists, reading traced commands back as words.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qntest {

class Sandbox;

using Lines = std::vector<std::string>;

// Splits text into lines (no trailing empty line).
Lines lines(const std::string& text);
// The parts joined in order.
Lines concat(std::initializer_list<Lines> parts);
// The line n times.
Lines repeat(const std::string& line, int n);
// Index of the first line equal to `s` (size() when absent).
size_t pos(const Lines& l, const std::string& s);
// Success when every line of `want` stands in `got`, in this order (other
// lines may stand between them); the failure names the first one missing.
::testing::AssertionResult in_order(const Lines& got, const Lines& want);

// The steps of a run as the trace shows them: the lines of `kinds`, where
// an `exec` line is kept only when its program is one of `programs` (all
// of them when `programs` is empty).
Lines steps(const Sandbox& sb, std::initializer_list<std::string_view> kinds,
            const std::vector<std::string>& programs = {});

// The trace line of a command run as an argument vector, exactly as the
// sandbox writes it (the seam's quoting and escaping, not a copy of them).
std::string traced(const std::vector<std::string>& argv);
// The words of a traced command (the text after "exec "): the inverse of
// its quoting, read by the program's own reader of traced lines.
Lines words(std::string_view quoted);

}  // namespace qntest
