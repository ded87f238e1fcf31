/*
 * Turns text and recorded traces into vectors of lines that tests can compare. A sandbox's trace
 * is filtered first by the kind word that starts each line; its exec lines can then be cut into
 * shell words to see which program ran. The comparison side builds expected lists and checks them
 * for order, not for equality.
 */
#include "tests/common/lines.h"

#include <algorithm>

#include "platform/shutils.h"
#include "platform/system.h"
#include "tests/common/sandbox.h"

namespace qntest {

Lines lines(const std::string& text) {
  auto l = split_lines(text);
  return {l.begin(), l.end()};
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Lines repeat(const std::string& line, int n) { return Lines(static_cast<size_t>(n), line); }

size_t pos(const Lines& l, const std::string& s) {
  return static_cast<size_t>(std::find(l.begin(), l.end(), s) - l.begin());
}

::testing::AssertionResult in_order(const Lines& got, const Lines& want) {
  // The cursor moves past each match, so two equal lines in `want` need two in `got`. With got {a,
  // b} and want {b, a}, b matches at index 1, nothing is left for a, and the second search from
  // the start turns the message into "stands too early".
  auto at = got.begin();
  for (const auto& w : want) {
    auto found = std::find(at, got.end(), w);
    if (found == got.end()) {
      bool anywhere = std::find(got.begin(), got.end(), w) != got.end();
      return ::testing::AssertionFailure()
             << "\"" << w << "\" " << (anywhere ? "stands too early" : "is missing");
    }
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

Lines steps(const Sandbox& sb, std::initializer_list<std::string_view> kinds,
            const std::vector<std::string>& programs) {
  Lines out;
  for (auto& l : sb.trace_lines(kinds)) {
    if (!programs.empty() && l.rfind("exec ", 0) == 0) {
      // Five is the length of "exec "; the first word after it is compared with `programs` as
      // written, so a traced full path does not match a bare name.
      Lines w = words(std::string_view(l).substr(5));
      if (w.empty() || std::find(programs.begin(), programs.end(), w[0]) == programs.end())
        continue;
    }
    out.push_back(l);
  }
  return out;
}

std::string traced(const std::vector<std::string>& argv) {
  return sys::trace_line("exec", sys::join_quoted(argv));
}

Lines words(std::string_view line) { return quoted_words(line, Quoting::Shell); }

}  // namespace qntest
