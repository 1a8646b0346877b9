#include "platform/sha256.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace kestrune {

namespace {
constexpr std::size_t kDigestSize = 32;

std::string to_hex(const unsigned char* md, std::size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    out[2 * i] = kHex[md[i] >> 4];
    out[2 * i + 1] = kHex[md[i] & 0xF];
  }
  return out;
}
}  // namespace

#ifdef _WIN32

// One algorithm provider for the whole program; hash objects are cheap to make from it.
namespace {
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}
}  // namespace

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Impl() { start(); }
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
  void start() {
    // Windows 7 and later allocate the hash object themselves when given no buffer.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) hash = nullptr;
  }
};

void Sha256::update(const void* data, std::size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  while (size > 0 && impl->hash) {
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(impl->hash, const_cast<PUCHAR>(p), chunk, 0);
    p += chunk;
    size -= chunk;
  }
}

std::string Sha256::hex_digest() {
  unsigned char md[kDigestSize] = {0};
  if (impl->hash) {
    BCryptFinishHash(impl->hash, md, kDigestSize, 0);
    BCryptDestroyHash(impl->hash);
    impl->hash = nullptr;
  }
  impl->start();
  return to_hex(md, kDigestSize);
}

#else

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Impl() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(impl->ctx, data, size); }

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl->ctx, md, &len);
  EVP_DigestInit_ex(impl->ctx, EVP_sha256(), nullptr);
  return to_hex(md, len);
}

#endif

Sha256::Sha256() : impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

std::string sha256_hex(const void* data, std::size_t size) {
  Sha256 h;
  h.update(data, size);
  return h.hex_digest();
}

}  // namespace kestrune
