#include "platform/hash.h"

#include <cstdint>

#include <fmt/format.h>
#include <md5.h>

#include "platform/system.h"

// 64-bit FNV-1a: cheap, and the same on every machine and in every build,
// which is all a change detector for device lists needs.
std::string hash_string(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

std::string hash_file_string(std::string_view path) {
  auto content = sys::read_file(path);
  return content ? hash_string(*content) : std::string();
}

std::array<unsigned char, 16> md5_digest(std::string_view text) {
  static_assert(MD5_DIGEST_LENGTH == 16);
  std::array<unsigned char, 16> out{};
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  MD5Final(out.data(), &ctx);
  return out;
}
