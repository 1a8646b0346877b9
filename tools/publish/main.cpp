// kestrune-publish: writes a release of a game folder for the launcher to fetch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "publish.h"

namespace {
constexpr const char* kUsage =
    "usage: kestrune-publish --game-dir DIR --game PATH --launcher FILE --version V [--note TEXT]...\n"
    "                        --platform linux|windows --out OUT [--sign KEY_FILE]\n"
    "  --sign  signs the manifest with a minisign secret key (minisign -G); a key sealed\n"
    "          with a password is opened with the password in KESTRUNE_SIGN_PASSWORD\n";
}

int main(int argc, char** argv) {
  using namespace kestrune::publish;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  auto options = parse_arguments(args);
  if (!options) {
    std::fprintf(stderr, "kestrune-publish: %s\n%s", options.error().chain().c_str(), kUsage);
    return 2;
  }
  if (const char* password = std::getenv("KESTRUNE_SIGN_PASSWORD")) options->sign_password = password;
  try {
    auto summary = publish_release(*options);
    if (!summary) {
      std::fprintf(stderr, "kestrune-publish: %s\n", summary.error().chain().c_str());
      return 1;
    }
    std::string signature = "unsigned";
    if (!summary->key_id.empty())
      signature =
          std::string(summary->signature_written ? "signed" : "signature kept") + " with key " + summary->key_id;
    else if (summary->signature_removed)
      signature = "unsigned (the earlier signature was removed)";
    else if (summary->signature_left)
      signature = "its earlier signature left as it was";
    std::printf("published %s for %s: %zu files, %zu new blobs, manifest %s, %s\n", options->version.c_str(),
                options->platform.c_str(), summary->manifest.files.size(), summary->blobs_written,
                summary->manifest_written ? "written" : "unchanged", signature.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
