// The byte layout of minisign keys and signatures, shared by the reader and the signer in
// this room (not for use outside it). Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrune::signature_format {

inline constexpr char kKeyAlgorithm[] = "Ed";
inline constexpr char kLegacyAlgorithm[] = "Ed";
inline constexpr char kPrehashedAlgorithm[] = "ED";
inline constexpr char kScryptKdf[] = "Sc";
inline constexpr char kBlake2Checksum[] = "B2";

inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kPrehashBytes = 64;  // BLAKE2b-512
// Algorithm (2), key id (8), public key (32).
inline constexpr std::size_t kPublicKeyBlobBytes = 2 + 8 + 32;
// Algorithm (2), key id (8), signature (64).
inline constexpr std::size_t kSignatureBlobBytes = 2 + 8 + kEd25519SignatureBytes;

// sodium_init once per process; false when the library cannot run here.
bool ensure_sodium();

// Exactly `expected` bytes from standard base64 with padding, else an error naming `what`.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t expected, const char* what);
std::string encode_base64(const std::uint8_t* data, std::size_t size);

std::array<std::uint8_t, kPrehashBytes> prehash(std::string_view message);

// What the global signature covers: the file signature, then the trusted comment.
inline std::string global_message(const std::array<std::uint8_t, kEd25519SignatureBytes>& signature,
                                  std::string_view trusted_comment) {
  std::string out(reinterpret_cast<const char*>(signature.data()), signature.size());
  out += trusted_comment;
  return out;
}

}  // namespace kestrune::signature_format
