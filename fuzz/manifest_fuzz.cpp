// Manifest parse-and-check over arbitrary bytes. A manifest that passes the checks must
// survive the installed.json round trip unchanged, since the launcher reads its own record
// back with the same parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = kestrune::parse_manifest(text);
  if (!manifest) {
    if (manifest.error().message.empty()) std::abort();
    return 0;
  }
  auto again = kestrune::parse_manifest(kestrune::manifest_to_pretty_json(*manifest));
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
