// Random tokens and keys, and salted password hashes for the dev lobby's accounts.
// Plain functions over OpenSSL; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::devlobby {

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_token();
std::uint64_t random_u64();

struct PasswordHash {
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes
  unsigned iterations = 0;
};

// PBKDF2-HMAC-SHA-256 with a fresh 16-byte salt.
PasswordHash hash_password(std::string_view password, unsigned iterations);
// Constant-time comparison of the derived key.
bool password_matches(const PasswordHash& stored, std::string_view password);

}  // namespace kestrune::devlobby
