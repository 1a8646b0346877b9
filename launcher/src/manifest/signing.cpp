#include "manifest/signing.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "manifest/signature_format.h"

namespace kestrune {
namespace {

using namespace signature_format;

constexpr std::string_view kSecretKeyComment = "untrusted comment: minisign encrypted secret key";
constexpr char kNoKdf[2] = {0, 0};

// The key file's blob: algorithm, KDF, checksum algorithm, salt, two limits, then the part
// that a password seals: key id, secret key and checksum.
constexpr std::size_t kSaltBytes = 32;
constexpr std::size_t kSealedBytes = 8 + 64 + 32;
constexpr std::size_t kOffsetKdf = 2, kOffsetChecksumAlg = 4, kOffsetSalt = 6;
constexpr std::size_t kOffsetOps = kOffsetSalt + kSaltBytes, kOffsetMem = kOffsetOps + 8;
constexpr std::size_t kOffsetSealed = kOffsetMem + 8;
constexpr std::size_t kSecretKeyBlobBytes = kOffsetSealed + kSealedBytes;
constexpr std::uint64_t kMostOps = std::uint64_t(1) << 32;
constexpr std::uint64_t kMostMemory = std::uint64_t(1) << 34;

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BLAKE2b-256 over the algorithm, the key id and the secret key: how a file tells that it
// opened with the right password and is whole.
std::array<std::uint8_t, 32> key_checksum(const KeyId& id, const std::uint8_t* secret) {
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kKeyAlgorithm), 2);
  crypto_generichash_update(&state, id.data(), id.size());
  crypto_generichash_update(&state, secret, 64);
  crypto_generichash_final(&state, out.data(), out.size());
  return out;
}

// Seals or unseals (the same XOR) the key part of a blob with the password's scrypt stream.
Result<void> apply_password(std::uint8_t* blob, std::string_view password) {
  std::array<std::uint8_t, kSealedBytes> stream{};
  const std::uint64_t ops = load_le64(blob + kOffsetOps), mem = load_le64(blob + kOffsetMem);
  // Far above what any minisign key asks for (2^25 and 1 GiB): a file that asks for more
  // is damaged, and would keep the tool busy for hours.
  if (ops > kMostOps || mem > kMostMemory || mem > SIZE_MAX)
    return fail(Error("the key's password could not be applied",
                      "its scrypt limits (" + std::to_string(ops) + " operations, " + std::to_string(mem) +
                          " bytes) are beyond any key's"));
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                         blob + kOffsetSalt, ops, static_cast<std::size_t>(mem)) != 0)
    return fail(Error("the key's password could not be applied",
                      "scrypt did not run with its limits (" + std::to_string(ops) + " operations, " +
                          std::to_string(mem) + " bytes): out of memory?"));
  for (std::size_t i = 0; i < kSealedBytes; ++i) blob[kOffsetSealed + i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
  return {};
}

}  // namespace

SecretKey::SecretKey(const KeyId& id, const std::array<std::uint8_t, 64>& secret) : id_(id), secret_(secret) {}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

PublicKey SecretKey::public_key() const {
  PublicKey key;
  key.id = id_;
  std::copy(secret_.begin() + 32, secret_.end(), key.key.begin());  // libsodium keeps it after the seed
  return key;
}

Result<Signature> SecretKey::sign(std::string_view message, std::string_view trusted_comment,
                                  SignatureAlgorithm algorithm) const {
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos)
    return fail("a trusted comment must be one line");
  if (!ensure_sodium()) return fail("the signature library did not start");
  Signature s;
  s.algorithm = algorithm;
  s.key_id = id_;
  s.untrusted_comment = "signature from kestrune-publish";
  s.trusted_comment = std::string(trusted_comment);
  if (algorithm == SignatureAlgorithm::Prehashed) {
    auto digest = prehash(message);
    crypto_sign_detached(s.signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
  } else {
    crypto_sign_detached(s.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
  }
  const std::string global = global_message(s.signature, s.trusted_comment);
  crypto_sign_detached(s.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                       global.size(), secret_.data());
  return s;
}

SecretKey generate_secret_key() {
  ensure_sodium();
  KeyId id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret{};
  randombytes_buf(id.data(), id.size());
  crypto_sign_keypair(public_key.data(), secret.data());
  SecretKey key(id, secret);
  sodium_memzero(secret.data(), secret.size());
  return key;
}

Result<SecretKey> parse_secret_key(std::string_view text, const std::optional<std::string>& password) {
  if (!ensure_sodium()) return fail("the signature library did not start");
  const char* not_a_key = "the key is not a minisign secret key";
  // An untrusted comment line, then the blob's line; blank lines after it are fine.
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  while (lines.size() > 2 && lines.back().find_first_not_of(" \t") == std::string_view::npos) lines.pop_back();
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return fail(Error(not_a_key, "it is not an untrusted comment line followed by the key line"));
  std::string_view line = lines[1];
  auto decoded = decode_base64(line, kSecretKeyBlobBytes, "the key line");
  if (!decoded) return fail(decoded.error().wrap(not_a_key));
  std::vector<std::uint8_t>& blob = *decoded;
  if (std::memcmp(blob.data(), kKeyAlgorithm, 2) != 0) return fail(Error(not_a_key, "it is not an Ed25519 key"));
  if (std::memcmp(blob.data() + kOffsetChecksumAlg, kBlake2Checksum, 2) != 0)
    return fail(Error(not_a_key, "its checksum is not BLAKE2b"));
  const bool sealed = std::memcmp(blob.data() + kOffsetKdf, kScryptKdf, 2) == 0;
  if (!sealed && std::memcmp(blob.data() + kOffsetKdf, kNoKdf, 2) != 0)
    return fail(Error(not_a_key, "its password scheme is not scrypt"));
  if (sealed) {
    if (!password) return fail("the key is sealed with a password");
    if (auto r = apply_password(blob.data(), *password); !r) return fail(r.error());
  }
  KeyId id{};
  std::array<std::uint8_t, 64> secret{};
  std::copy_n(blob.begin() + kOffsetSealed, id.size(), id.begin());
  std::copy_n(blob.begin() + kOffsetSealed + id.size(), secret.size(), secret.begin());
  const std::uint8_t* stored_checksum = blob.data() + kOffsetSealed + id.size() + secret.size();
  bool whole = sodium_memcmp(key_checksum(id, secret.data()).data(), stored_checksum, 32) == 0;
  // minisign 0.11 leaves the checksum of a key without a password all zeros.
  if (!sealed && sodium_is_zero(stored_checksum, 32)) whole = true;
  // The seed must give the stored public half: a damaged or wrongly opened key does not.
  std::array<std::uint8_t, 32> derived_public{};
  std::array<std::uint8_t, 64> derived_secret{};
  crypto_sign_seed_keypair(derived_public.data(), derived_secret.data(), secret.data());
  whole = whole && sodium_memcmp(derived_secret.data(), secret.data(), secret.size()) == 0;
  SecretKey key(id, secret);
  sodium_memzero(derived_secret.data(), derived_secret.size());
  sodium_memzero(secret.data(), secret.size());
  sodium_memzero(blob.data(), blob.size());
  if (!whole) return fail(sealed ? "the password does not open the key" : "the key is damaged");
  return key;
}

Result<std::string> SecretKey::to_file_text(const std::optional<KeySealing>& sealing) const {
  if (!ensure_sodium()) return fail("the signature library did not start");
  std::array<std::uint8_t, kSecretKeyBlobBytes> blob{};
  std::memcpy(blob.data(), kKeyAlgorithm, 2);
  std::memcpy(blob.data() + kOffsetKdf, sealing ? kScryptKdf : kNoKdf, 2);
  std::memcpy(blob.data() + kOffsetChecksumAlg, kBlake2Checksum, 2);
  std::copy(id_.begin(), id_.end(), blob.begin() + kOffsetSealed);
  std::copy(secret_.begin(), secret_.end(), blob.begin() + kOffsetSealed + id_.size());
  auto checksum = key_checksum(id_, secret_.data());
  std::copy(checksum.begin(), checksum.end(), blob.begin() + kOffsetSealed + id_.size() + secret_.size());
  if (sealing) {
    randombytes_buf(blob.data() + kOffsetSalt, kSaltBytes);
    store_le64(blob.data() + kOffsetOps, sealing->opslimit);
    store_le64(blob.data() + kOffsetMem, sealing->memlimit);
    if (auto r = apply_password(blob.data(), sealing->password); !r) {
      sodium_memzero(blob.data(), blob.size());
      return fail(r.error());
    }
  }
  std::string out(kSecretKeyComment);
  out += '\n';
  out += encode_base64(blob.data(), blob.size());
  out += '\n';
  sodium_memzero(blob.data(), blob.size());
  return out;
}

}  // namespace kestrune
