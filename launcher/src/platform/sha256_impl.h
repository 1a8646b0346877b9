// What the system halves of SHA-256 share: the digest size and lowercase hex. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace kestrune {

inline constexpr std::size_t kSha256Size = 32;

// Lowercase hex of `len` bytes.
std::string to_hex(const unsigned char* md, std::size_t len);

}  // namespace kestrune
