#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstdio>

namespace kestrune::devlobby {

namespace {

void fill_random(unsigned char* out, int size) {
  // Without randomness the lobby would hand out guessable tokens and keys: stop instead.
  if (RAND_bytes(out, size) != 1) {
    std::fputs("devlobby: the system's random source failed\n", stderr);
    std::abort();
  }
}

std::string derive(std::string_view password, const std::string& salt, unsigned iterations) {
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    std::fputs("devlobby: password hashing failed\n", stderr);
    std::abort();
  }
  return key;
}

}  // namespace

std::string random_token() {
  unsigned char raw[32];
  fill_random(raw, sizeof raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::uint64_t random_u64() {
  unsigned char raw[8];
  fill_random(raw, sizeof raw);
  std::uint64_t v = 0;
  for (unsigned char b : raw) v = (v << 8) | b;
  return v;
}

PasswordHash hash_password(std::string_view password, unsigned iterations) {
  PasswordHash h;
  h.iterations = iterations == 0 ? 1 : iterations;
  h.salt.assign(16, '\0');
  fill_random(reinterpret_cast<unsigned char*>(h.salt.data()), static_cast<int>(h.salt.size()));
  h.hash = derive(password, h.salt, h.iterations);
  return h;
}

bool password_matches(const PasswordHash& stored, std::string_view password) {
  if (stored.hash.empty()) return false;
  std::string candidate = derive(password, stored.salt, stored.iterations);
  return candidate.size() == stored.hash.size() &&
         CRYPTO_memcmp(candidate.data(), stored.hash.data(), candidate.size()) == 0;
}

}  // namespace kestrune::devlobby
