// Signing releases with a minisign secret key: reading the key file (plain, or sealed with a
// password through scrypt) and writing prehashed signatures. For the publish tool and the
// tests; the launcher only verifies. Blocking (the password derivation takes seconds); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/signature.h"
#include "platform/error.h"

namespace kestrune {

// Scrypt parameters of a sealed key file; minisign's own are 33,554,432 and 1 GiB.
struct KeySealing {
  std::string password;
  std::uint64_t opslimit = 33'554'432;
  std::uint64_t memlimit = 1'073'741'824;
};

class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const KeyId& id, const std::array<std::uint8_t, 64>& secret);
  ~SecretKey();  // wipes the key material
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;

  const KeyId& id() const { return id_; }
  PublicKey public_key() const;
  // A new signature of `message` carrying `trusted_comment`, in the prehashed form unless
  // `algorithm` says otherwise. Error: a comment that is not one line.
  Result<Signature> sign(std::string_view message, std::string_view trusted_comment,
                         SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed) const;
  // The key file minisign would write: unsealed when `sealing` is nullopt. Error: the
  // password could not be applied (limits out of range).
  Result<std::string> to_file_text(const std::optional<KeySealing>& sealing) const;

 private:
  KeyId id_{};
  std::array<std::uint8_t, 64> secret_{};  // libsodium's Ed25519 secret key: seed, then public key
};

// A fresh key pair with a random id.
SecretKey generate_secret_key();

// The text of a minisign secret key file. `password` is needed when the key is sealed and
// ignored when it is not. Errors: "the key is not a minisign secret key" (cause: what is
// wrong), "the key is sealed with a password", "the password does not open the key" (a
// wrong password or a damaged key: the two look the same), "the key is damaged",
// "the key's password could not be applied" (cause: why the derivation failed).
Result<SecretKey> parse_secret_key(std::string_view text, const std::optional<std::string>& password);

}  // namespace kestrune
