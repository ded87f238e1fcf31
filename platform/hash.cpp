#include "platform/hash.h"

#include <cstdint>

#include <fmt/format.h>
#include <openssl/evp.h>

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
  std::array<unsigned char, 16> out{};
  unsigned len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return out;
  if (EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size())
    out.fill(0);
  EVP_MD_CTX_free(ctx);
  return out;
}
