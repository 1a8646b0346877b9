#include "secrets.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

#include <cstdlib>
#include <cstdio>

namespace kestrune::devlobby {

namespace {

#ifdef _WIN32
// The system's random source and PBKDF2 through the BCrypt API, as OpenSSL gives elsewhere.
int RAND_bytes(unsigned char* out, int size) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ? 1
                                                                                                                   : 0;
}

int pbkdf2_sha256(std::string_view password, const std::string& salt, unsigned iterations, std::string& key) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return 0;
  NTSTATUS st = BCryptDeriveKeyPBKDF2(
      alg, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())), static_cast<ULONG>(password.size()),
      reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()), iterations,
      reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0);
  BCryptCloseAlgorithmProvider(alg, 0);
  return BCRYPT_SUCCESS(st) ? 1 : 0;
}

// Takes as long for every position of the first difference.
int CRYPTO_memcmp(const void* a, const void* b, std::size_t n) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
  return diff;
}
#endif

void fill_random(unsigned char* out, int size) {
  // Without randomness the lobby would hand out guessable tokens and keys: stop instead.
  if (RAND_bytes(out, size) != 1) {
    std::fputs("devlobby: the system's random source failed\n", stderr);
    std::abort();
  }
}

std::string derive(std::string_view password, const std::string& salt, unsigned iterations) {
  std::string key(32, '\0');
#ifdef _WIN32
  if (pbkdf2_sha256(password, salt, iterations, key) != 1) {
#else
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
#endif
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
