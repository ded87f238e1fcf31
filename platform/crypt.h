// Password hashing of the administrator credentials.
#pragma once

#include <string>
#include <string_view>

// The MD5-crypt form ("$1$<salt>$<hash>") of a text, with a fresh random
// salt; "" when hashing failed.
std::string zencrypt(std::string_view text);
// True when `text` hashes to `hash` (any crypt form libcrypt knows).
bool crypt_matches(std::string_view text, std::string_view hash);
