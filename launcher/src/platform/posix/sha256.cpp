#include <openssl/evp.h>

#include "platform/sha256.h"
#include "platform/sha256_impl.h"

namespace kestrune {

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

Sha256::Sha256() : impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

}  // namespace kestrune
