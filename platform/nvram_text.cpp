// The text form of settings (export/import files and the defaults.nv
// files) and the compiled-in factory-default table.
#include <cstddef>

#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/system.h"

// Read together with its size, so the text needs no terminator to mark its end.
extern const char qn_defaults_text[];
extern const std::size_t qn_defaults_size;

namespace {

// The value of one hex digit in either case, or -1, which nvram_unescape tests before it uses the
// number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool nvram_valid_key(std::string_view key) {
  // A leading '#' would make nvram_parse_text take the exported line for a comment and drop the
  // setting.
  if (key.empty() || key.size() > 255 || key[0] == '#') return false;
  // An '=' inside a key would end it early when the line is parsed. Bytes from 0x80 are refused
  // whether char is signed (below ' ') or not (above '~').
  for (char c : key)
    if (c <= ' ' || c > '~' || c == '=') return false;
  return true;
}

// The result never holds a raw newline, so each setting stays on one line of an export.
std::string nvram_escape(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Tested unsigned, or UTF-8 bytes could count as negative and be escaped too. Byte 0x1b
        // gives 1 and 11, written as \x1b.
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        } else {
          out += c;  // bytes from 0x80 (UTF-8) pass as they are
        }
    }
  }
  return out;
}

// Strict inverse of nvram_escape: an unknown or cut-off escape gives nullopt, not a guess.
std::optional<std::string> nvram_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // Here i is at the 'x': "\x1b" has i + 2 = 3 below its size 4, while "\x1" has size 3 and
        // is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        // \x00 is refused like a raw NUL, so no parsed value holds one.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// All or nothing: the first bad line discards the pairs read so far. Repeated keys are all kept,
// in file order.
std::optional<std::vector<std::pair<std::string, std::string>>> nvram_parse_text(
    std::string_view text, int* bad_line) {
  std::vector<std::pair<std::string, std::string>> out;
  int line_no = 0;
  for (std::string_view line : split_lines(text)) {
    // Counted before blank lines and comments are skipped, so the number reported matches the
    // file's own lines.
    ++line_no;
    // A raw carriage return never comes from nvram_escape (it writes \r),
    // so one at the end of a line is a CRLF file's and not part of a value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // The first '=' divides the line: "a=b=c" is key "a" with value "b=c".
    std::size_t eq = line.find('=');
    std::optional<std::string> value;
    if (eq != std::string_view::npos && nvram_valid_key(line.substr(0, eq)))
      value = nvram_unescape(line.substr(eq + 1));
    if (!value) {
      if (bad_line) *bad_line = line_no;
      return std::nullopt;
    }
    out.emplace_back(std::string(line.substr(0, eq)), std::move(*value));
  }
  return out;
}

const std::vector<std::pair<std::string, std::string>>& nvram_defaults() {
  // Parsed once, on the first call; a malformed table is logged and stays empty for the life of
  // the process.
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    int bad = 0;
    auto parsed = nvram_parse_text(std::string_view(qn_defaults_text, qn_defaults_size), &bad);
    if (!parsed) {
      sys::log("nvram", "factory defaults are malformed at line " + std::to_string(bad));
      return std::vector<std::pair<std::string, std::string>>{};
    }
    return std::move(*parsed);
  }();
  return table;
}
