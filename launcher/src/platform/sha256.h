// Streaming SHA-256 (OpenSSL EVP; the BCrypt API on Windows), formatted as lower-case hex.
// One object per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kestrune {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal characters; the object starts over afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

std::string sha256_hex(const void* data, std::size_t size);

}  // namespace kestrune
