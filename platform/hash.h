// Stable text digests, used to notice that a device list changed.
#pragma once

#include <array>
#include <string>
#include <string_view>

// A digest of the text: 16 lower-case hexadecimal digits. The same text
// gives the same digest in every build and on every machine.
std::string hash_string(std::string_view text);
// The digest of a file's content; "" when it cannot be read.
std::string hash_file_string(std::string_view path);

// The MD5 digest of the text (16 bytes), for the identifiers peers derive
// the same way; never for anything that must stay secret.
std::array<unsigned char, 16> md5_digest(std::string_view text);
