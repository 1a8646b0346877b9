// Release signatures in the minisign format: public keys, detached signatures, the release
// stamp in the trusted comment, and the launcher's check of a fetched manifest against the
// keys it trusts; the installed release's signature beside installed.json. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrune {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
  bool operator==(const PublicKey&) const = default;
};

// The base64 line of a minisign public key (the second line of its .pub file), with any
// surrounding spaces. Errors say what is wrong with the text.
Result<PublicKey> parse_public_key(std::string_view line);
std::string public_key_line(const PublicKey& key);

// A ';'-separated list of public key lines (blank items are skipped); the first bad item
// is the error.
Result<std::vector<PublicKey>> parse_public_keys(std::string_view list);

// The key id as minisign prints it: sixteen upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

enum class SignatureAlgorithm {
  Legacy,     // "Ed": Ed25519 over the file itself
  Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512 digest
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  // Ed25519 over `signature` followed by `trusted_comment`: it binds the comment.
  std::array<std::uint8_t, 64> global_signature{};
  bool operator==(const Signature&) const = default;
};

// The four lines of a .minisig file (LF or CRLF line ends). Errors say what is malformed.
Result<Signature> parse_signature(std::string_view text);
// The file minisign writes: four lines, each ending in a newline.
std::string signature_to_text(const Signature& signature);

// True when both the signature over `message` and the global signature over the trusted
// comment verify with `key`. The key ids are not compared.
bool signature_verifies(const Signature& signature, std::string_view message, const PublicKey& key);

// What the trusted comment of a release signature says: tab-separated name:value fields
// (timestamp:<unix seconds>, platform:<segment>, version:<version>; others are ignored).
struct ReleaseStamp {
  std::uint64_t timestamp = 0;
  std::string platform;
  std::string version;  // empty when the comment names none
  bool operator==(const ReleaseStamp&) const = default;
};

// Needs a decimal timestamp and a platform; a field named twice is an error.
Result<ReleaseStamp> parse_release_stamp(std::string_view trusted_comment);
std::string release_stamp_text(const ReleaseStamp& stamp);

// The launcher's check of a release before its manifest is read: `signature_text` is the
// fetched .minisig (nullopt: there was none). Refusals, in the order they are checked:
//   "the release is not signed"
//   "the release signature does not match" (malformed)
//   "the release is signed by a key this launcher does not trust"
//   "the release signature does not match" (the manifest or the trusted comment)
//   "the release signature does not say its time and platform"
//   "the release is signed for another platform (" + its platform + ")"
//   "the update host offered an older release than the one installed"
// `installed_timestamp` is the stamp of the installed release, when it was signed.
Result<ReleaseStamp> check_release_signature(std::string_view manifest_text,
                                             const std::optional<std::string>& signature_text,
                                             const std::vector<PublicKey>& trusted, std::string_view platform,
                                             std::optional<std::uint64_t> installed_timestamp);

// The installed release's signature, kept beside installed.json.
std::filesystem::path installed_signature_path(const std::filesystem::path& data_dir);
// The stamp of the installed release's signature; nothing when there is none or it does not
// read (it was checked when it was written).
std::optional<ReleaseStamp> read_installed_stamp(const std::filesystem::path& data_dir);

}  // namespace kestrune
