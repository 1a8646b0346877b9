#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"
#include "platform/sha256_impl.h"

namespace kestrune {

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
  unsigned char md[kSha256Size] = {0};
  if (impl->hash) {
    BCryptFinishHash(impl->hash, md, kSha256Size, 0);
    BCryptDestroyHash(impl->hash);
    impl->hash = nullptr;
  }
  impl->start();
  return to_hex(md, kSha256Size);
}

Sha256::Sha256() : impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

}  // namespace kestrune
