// The text form of settings and the factory-default files of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/nvram.h"

namespace {

// The 255 byte values from 1 to 255, in order. The counter is an int because an unsigned char
// would wrap from 255 to 0 and the loop would not end.
std::string all_bytes_but_nul() {
  std::string s;
  for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// The seed fixes the sequence of mt19937, so a value that fails once fails again on the next run.
std::string random_value(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  // rng() % 255 gives 0 to 254, and adding 1 gives 1 to 255, so a NUL, which the text form
  // refuses, cannot come up.
  for (auto& c : s) c = static_cast<char>(1 + rng() % 255);
  return s;
}

TEST(NvramText, EveryValueWithoutNulRoundTripsThroughOneLine) {
  const std::string values[] = {
      "",
      "plain",
      "a=b=c",
      "line1\nline2\n",
      "\r\n\t",
      "back\\slash and \\n literally",
      "trailing blanks  ",
      "#not a comment",
      "Grüße, 日本語, 🚀",
      all_bytes_but_nul(),
      random_value(64 * 1024UL, 1),
  };
  for (const auto& v : values) {
    std::string esc = nvram_escape(v);
    // A raw newline would split the setting in two, and a raw carriage return at the end would be
    // dropped as part of a CRLF line end.
    EXPECT_EQ(esc.find('\n'), std::string::npos);
    EXPECT_EQ(esc.find('\r'), std::string::npos);
    EXPECT_EQ(nvram_unescape(esc), v) << esc.substr(0, 80);
    auto parsed = nvram_parse_text("k=" + esc + "\n");
    // ASSERT, not EXPECT, since the lines below dereference the result and take its first element.
    ASSERT_TRUE(parsed) << esc.substr(0, 80);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].second, v);
  }
  // UTF-8 stays readable in the files.
  EXPECT_EQ(nvram_escape("Grüße"), "Grüße");
}

TEST(NvramText, UnescapeRejectsWhatEscapeNeverWrites) {
  // In order: a lone backslash, an unknown letter, hex escapes with no digit, one digit and a
  // wrong digit, an escape that yields NUL, and a raw newline.
  const char* bad[] = {"\\", "a\\q", "\\x", "\\x4", "\\xg0", "\\x00", "raw\nnewline"};
  for (const char* t : bad) EXPECT_FALSE(nvram_unescape(t)) << t;
  // The length is given because a view made from the bare literal would stop at the NUL and hold
  // just "nul".
  EXPECT_FALSE(nvram_unescape(std::string_view("nul\0byte", 8)));
  EXPECT_EQ(nvram_unescape("\\x41\\x7F\\t"), "A\x7f\t");
}

TEST(NvramText, ParseReportsTheFirstMalformedLine) {
  struct Case {
    std::string text;
    int bad_line;  // 0: parses
  };
  const Case cases[] = {
      {"# comment\n\na=1\nb=\n", 0},
      {"a=1\r\nb=2\r\n", 0},
      {"a=1\nno_equals\n", 2},
      {"=value\n", 1},
      {"a=1\nbad key=2\n", 2},
      {"a=1\n b=2\n", 2},
      {"a=1\nb=\\q\n", 2},
      {"a=1\n\n# c\nd=\\x00\n", 4},
      {std::string("a=x\0y\n", 6), 1},
  };
  for (const auto& c : cases) {
    int bad = 0;
    auto r = nvram_parse_text(c.text, &bad);
    if (c.bad_line == 0) {
      EXPECT_TRUE(r) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
      EXPECT_EQ(bad, c.bad_line) << c.text;
    }
  }
  // The first '=' ends the key, so "b=x=y" gives the value "x=y".
  auto r = nvram_parse_text("a=1\r\nb=x=y\nlast=no newline");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::pair<std::string, std::string>>{
                    {"a", "1"}, {"b", "x=y"}, {"last", "no newline"}}));
}

TEST(NvramText, ValidKeys) {
  struct Case {
    std::string key;
    bool valid;
  };
  // 255 characters is the longest key. A '#' is refused at the start, where it would turn the line
  // into a comment, but allowed further in.
  const Case cases[] = {
      {"lan_ipaddr", true},       {"wlan0.1_mode", true}, {"a", true},
      {std::string(255, 'k'), true},                      {std::string(256, 'k'), false},
      {"", false},                {"a b", false},         {"a=b", false},
      {"tab\tkey", false},        {"#hash", false},       {"mid#hash", true},
      {"caf\xc3\xa9", false},     {"del\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nvram_valid_key(c.key), c.valid) << c.key;
}

// Every area's defaults.nv parses, no key is defined twice in the tree, and
// the compiled-in table is exactly what the files say.
TEST(NvramDefaults, FilesOfTheTreeAreWellFormedAndDisjoint) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> where;  // key -> file
  std::vector<std::pair<std::string, std::string>> from_files;
  int files = 0;
  for (const auto& dir : fs::directory_iterator(QN_SOURCE_DIR)) {
    fs::path f = dir.path() / "defaults.nv";
    if (!dir.is_directory() || !fs::exists(f)) continue;
    ++files;
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    int bad = 0;
    auto pairs = nvram_parse_text(ss.str(), &bad);
    if (!pairs) {
      ADD_FAILURE() << f.string() << ":" << bad << ": malformed line";
      continue;
    }
    for (auto& [k, v] : *pairs) {
      // emplace keeps the first file seen for a key, so the message can name both places.
      auto [it, fresh] = where.emplace(k, f.string());
      if (!fresh) ADD_FAILURE() << "key " << k << " defined in " << it->second << " and " << f.string();
      from_files.emplace_back(k, v);
    }
  }
  EXPECT_GE(files, 1);
  // Directory order is not specified, so both lists are sorted before they are compared.
  auto compiled = nvram_defaults();
  std::sort(compiled.begin(), compiled.end());
  std::sort(from_files.begin(), from_files.end());
  EXPECT_EQ(compiled, from_files) << "the build's table is stale or incomplete";
}

}  // namespace
