// The trusted keys on their own: a test build links a second launcher that differs from the
// shipped one only in this file (the keys header it is compiled with).
#include "update/release_keys.h"

#include "update/update_flow.h"

namespace kestrune {

std::optional<std::vector<PublicKey>> compiled_release_keys() {
  constexpr std::string_view kCompiled = KESTRUNE_RELEASE_KEYS;
  if (kCompiled.find_first_not_of("; ") == std::string_view::npos) return std::nullopt;
  auto keys = parse_public_keys(kCompiled);
  // The build checks every key; should one still not read, no key is trusted rather than
  // the build falling back to taking unsigned releases.
  if (!keys) return std::vector<PublicKey>{};
  return *keys;
}

}  // namespace kestrune
