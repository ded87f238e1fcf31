#include "platform/crypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace {

std::string hash_with(std::string_view text, const char* setting) {
  std::string key(text);
  if (key.find('\0') != std::string::npos) return {};
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(key.c_str(), setting, data.get());
  // Failures come back as null or as a text starting with '*'.
  if (out == nullptr || out[0] == '*') return {};
  return out;
}

}  // namespace

std::string zencrypt(std::string_view text) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt takes them from the kernel.
  if (crypt_gensalt_rn("$1$", 0, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  return hash_with(text, salt);
}

bool crypt_matches(std::string_view text, std::string_view hash) {
  if (hash.empty()) return false;
  std::string h = hash_with(text, std::string(hash).c_str());
  return !h.empty() && h == hash;
}
