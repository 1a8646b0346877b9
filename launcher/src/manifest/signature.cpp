#include "manifest/signature.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "manifest/signature_format.h"
#include "platform/files.h"

namespace kestrune {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim_spaces(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of a signature file: LF or CRLF ends, and nothing but blank lines after the
// fourth.
Result<std::vector<std::string_view>> signature_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return fail("a signature has four lines, this text has " + std::to_string(lines.size()));
  return lines;
}

}  // namespace

namespace signature_format {

bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t expected, const char* what) {
  std::vector<std::uint8_t> out(expected + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail(std::string(what) + " is not base64 text");
  if (length != expected)
    return fail(std::string(what) + " holds " + std::to_string(length) + " bytes instead of " +
                std::to_string(expected));
  out.resize(length);
  return out;
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::array<std::uint8_t, kPrehashBytes> prehash(std::string_view message) {
  std::array<std::uint8_t, kPrehashBytes> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), nullptr, 0);
  return digest;
}

}  // namespace signature_format

using namespace signature_format;

Result<PublicKey> parse_public_key(std::string_view line) {
  if (!ensure_sodium()) return fail("the signature library did not start");
  auto bytes = decode_base64(trim_spaces(line), kPublicKeyBlobBytes, "the public key");
  if (!bytes) return fail(bytes.error());
  if (std::memcmp(bytes->data(), kKeyAlgorithm, 2) != 0) return fail("the public key is not an Ed25519 key");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
  std::copy_n(bytes->begin() + 2 + key.id.size(), key.key.size(), key.key.begin());
  return key;
}

std::string public_key_line(const PublicKey& key) {
  ensure_sodium();
  std::array<std::uint8_t, kPublicKeyBlobBytes> blob{};
  std::memcpy(blob.data(), kKeyAlgorithm, 2);
  std::copy(key.id.begin(), key.id.end(), blob.begin() + 2);
  std::copy(key.key.begin(), key.key.end(), blob.begin() + 2 + key.id.size());
  return encode_base64(blob.data(), blob.size());
}

Result<std::vector<PublicKey>> parse_public_keys(std::string_view list) {
  std::vector<PublicKey> keys;
  while (true) {
    std::size_t end = list.find(';');
    std::string_view item = trim_spaces(list.substr(0, end));
    if (!item.empty()) {
      auto key = parse_public_key(item);
      if (!key) return fail(key.error().wrap("the key " + std::string(item) + " cannot be read"));
      keys.push_back(*key);
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return keys;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

Result<Signature> parse_signature(std::string_view text) {
  if (!ensure_sodium()) return fail("the signature library did not start");
  auto lines = signature_lines(text);
  if (!lines) return fail(lines.error());
  const auto& l = *lines;
  if (!l[0].starts_with(kUntrustedPrefix)) return fail("the first line is not an untrusted comment");
  if (!l[2].starts_with(kTrustedPrefix)) return fail("the third line is not a trusted comment");
  auto blob = decode_base64(l[1], kSignatureBlobBytes, "the signature");
  if (!blob) return fail(blob.error());
  auto global = decode_base64(l[3], kEd25519SignatureBytes, "the comment signature");
  if (!global) return fail(global.error());

  Signature s;
  if (std::memcmp(blob->data(), kLegacyAlgorithm, 2) == 0) s.algorithm = SignatureAlgorithm::Legacy;
  else if (std::memcmp(blob->data(), kPrehashedAlgorithm, 2) == 0) s.algorithm = SignatureAlgorithm::Prehashed;
  else return fail("the signature's algorithm is neither Ed nor ED");
  std::copy_n(blob->begin() + 2, s.key_id.size(), s.key_id.begin());
  std::copy_n(blob->begin() + 2 + s.key_id.size(), s.signature.size(), s.signature.begin());
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  s.untrusted_comment = std::string(l[0].substr(kUntrustedPrefix.size()));
  s.trusted_comment = std::string(l[2].substr(kTrustedPrefix.size()));
  return s;
}

std::string signature_to_text(const Signature& s) {
  ensure_sodium();
  std::array<std::uint8_t, kSignatureBlobBytes> blob{};
  std::memcpy(blob.data(), s.algorithm == SignatureAlgorithm::Legacy ? kLegacyAlgorithm : kPrehashedAlgorithm, 2);
  std::copy(s.key_id.begin(), s.key_id.end(), blob.begin() + 2);
  std::copy(s.signature.begin(), s.signature.end(), blob.begin() + 2 + s.key_id.size());
  std::string out;
  out += kUntrustedPrefix;
  out += s.untrusted_comment;
  out += '\n';
  out += encode_base64(blob.data(), blob.size());
  out += '\n';
  out += kTrustedPrefix;
  out += s.trusted_comment;
  out += '\n';
  out += encode_base64(s.global_signature.data(), s.global_signature.size());
  out += '\n';
  return out;
}

bool signature_verifies(const Signature& s, std::string_view message, const PublicKey& key) {
  if (!ensure_sodium()) return false;
  int verdict = -1;
  if (s.algorithm == SignatureAlgorithm::Prehashed) {
    auto digest = prehash(message);
    verdict = crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verdict = crypto_sign_verify_detached(s.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), key.key.data());
  }
  if (verdict != 0) return false;
  const std::string global = global_message(s.signature, s.trusted_comment);
  return crypto_sign_verify_detached(s.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                     global.size(), key.key.data()) == 0;
}

Result<ReleaseStamp> parse_release_stamp(std::string_view comment) {
  ReleaseStamp stamp;
  std::set<std::string, std::less<>> seen;
  bool have_timestamp = false;
  while (true) {
    std::size_t end = comment.find('\t');
    std::string_view field = comment.substr(0, end);
    std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
      // Two values for one name would let two readers see two different releases.
      if (!seen.insert(std::string(name)).second) return fail("the field " + std::string(name) + " appears twice");
      if (name == "timestamp") {
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), stamp.timestamp);
        if (value.empty() || ec != std::errc() || ptr != value.data() + value.size())
          return fail("the timestamp " + std::string(value) + " is not a number of seconds");
        have_timestamp = true;
      } else if (name == "platform") {
        stamp.platform = std::string(value);
      } else if (name == "version") {
        stamp.version = std::string(value);
      }
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  if (!have_timestamp) return fail("there is no timestamp field");
  if (stamp.platform.empty()) return fail("there is no platform field");
  return stamp;
}

std::string release_stamp_text(const ReleaseStamp& stamp) {
  std::string out = "timestamp:" + std::to_string(stamp.timestamp) + "\tplatform:" + stamp.platform;
  if (!stamp.version.empty()) out += "\tversion:" + stamp.version;
  return out;
}

Result<ReleaseStamp> check_release_signature(std::string_view manifest_text,
                                             const std::optional<std::string>& signature_text,
                                             const std::vector<PublicKey>& trusted, std::string_view platform,
                                             std::optional<std::uint64_t> installed_timestamp) {
  if (!signature_text) return fail(Error(What::SignatureMissing, {}, "the release is not signed"));
  const std::string mismatch = "the release signature does not match";
  auto signature = parse_signature(*signature_text);
  if (!signature) return fail(signature.error().wrap(What::SignatureMismatch, {}, mismatch));
  bool known = false, verified = false;
  for (const auto& key : trusted) {
    if (key.id != signature->key_id) continue;
    known = true;
    // Two trusted keys could share an id; any one of them may vouch.
    verified = verified || signature_verifies(*signature, manifest_text, key);
  }
  if (!known)
    return fail(Error(What::SignatureUntrusted, {}, "the release is signed by a key this launcher does not trust",
                      "key " + key_id_text(signature->key_id)));
  if (!verified) return fail(Error(What::SignatureMismatch, {}, mismatch));
  // Read only now: the comment says nothing until its signature is known to be good.
  auto stamp = parse_release_stamp(signature->trusted_comment);
  if (!stamp)
    return fail(stamp.error().wrap(What::SignatureNoStamp, {}, "the release signature does not say its time and platform"));
  if (stamp->platform != platform)
    return fail(Error(What::SignatureOtherPlatform, {{"platform", stamp->platform}},
                      "the release is signed for another platform (" + stamp->platform + ")"));
  if (installed_timestamp && stamp->timestamp < *installed_timestamp)
    return fail(Error(What::ReleaseOlder, {}, "the update host offered an older release than the one installed",
                      "signed at " + std::to_string(stamp->timestamp) + ", the installed one at " +
                          std::to_string(*installed_timestamp)));
  return stamp;
}

std::filesystem::path installed_signature_path(const std::filesystem::path& data_dir) {
  return data_dir / "installed.minisig";
}

std::optional<ReleaseStamp> read_installed_stamp(const std::filesystem::path& data_dir) {
  auto text = read_file(installed_signature_path(data_dir));
  if (!text) return std::nullopt;
  auto signature = parse_signature(*text);
  if (!signature) return std::nullopt;
  auto stamp = parse_release_stamp(signature->trusted_comment);
  if (!stamp) return std::nullopt;
  return *stamp;
}

}  // namespace kestrune
