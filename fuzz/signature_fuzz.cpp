// The release signature readers over arbitrary bytes: signature files, public key lines
// and lists, trusted-comment stamps, and secret key files (without a password, so a sealed
// key stops before its slow derivation). Whatever reads must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/signature.h"
#include "manifest/signing.h"

namespace {

using namespace kestrune;

const PublicKey& fixed_key() {
  static const PublicKey key = *parse_public_key("RWQzRQf3b7KzSFwah9YZjRZLarpi4VUKNfyyUHjPvHIKTYVM9szn7CJY");
  return key;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  if (auto sig = parse_signature(text)) {
    auto again = parse_signature(signature_to_text(*sig));
    check(again && *again == *sig);
    (void)signature_verifies(*sig, "message", fixed_key());
  } else {
    check(!sig.error().message.empty());
  }
  // The launcher's whole check, with the input as the signature and as the manifest.
  auto checked = check_release_signature(text, text, {fixed_key()}, "linux", 1);
  check(!checked || checked->platform == "linux");

  if (auto key = parse_public_key(text)) {
    auto again = parse_public_key(public_key_line(*key));
    check(again && *again == *key);
  }
  if (auto keys = parse_public_keys(text)) {
    for (const auto& k : *keys) check(parse_public_key(public_key_line(k)).has_value());
  }

  if (auto stamp = parse_release_stamp(text)) {
    auto again = parse_release_stamp(release_stamp_text(*stamp));
    check(again && *again == *stamp);
  }

  if (auto secret = parse_secret_key(text, std::nullopt)) {
    auto file = secret->to_file_text(std::nullopt);
    check(file.has_value());
    auto again = parse_secret_key(*file, std::nullopt);
    check(again && again->public_key() == secret->public_key());
  }
  return 0;
}
