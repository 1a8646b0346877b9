// kestrune-publish: writes a release of a game folder for the launcher to fetch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"
#include "publish.h"

namespace {
constexpr const char* kUsage =
    "usage: kestrune-publish --game-dir DIR --game PATH --launcher FILE --version V [--note TEXT]...\n"
    "                        --platform linux|windows --out OUT [--sign KEY_FILE] [--chunks on|off]\n"
    "       kestrune-publish prune --out OUT --keep N [--dry-run]\n"
    "  --sign     signs the manifest with a minisign secret key (minisign -G); a key sealed\n"
    "             with a password is opened with the password in KESTRUNE_SIGN_PASSWORD\n"
    "  --chunks   off: whole-file blobs only, no chunk lists or packs (default on)\n"
    "  prune      removes the releases older than the last N of each platform, and every\n"
    "             blob, chunk list and pack that no kept release needs; --dry-run lists them\n";

int prune_main(const std::vector<std::string>& args) {
  using namespace kestrune::publish;
  auto options = parse_prune_arguments(args);
  if (!options) {
    std::fprintf(stderr, "kestrune-publish prune: %s\n%s", options.error().chain().c_str(), kUsage);
    return 2;
  }
  auto report = prune(options->out, options->keep, options->dry_run);
  if (!report) {
    std::fprintf(stderr, "kestrune-publish prune: %s\n", report.error().chain().c_str());
    return 1;
  }
  for (const auto& p : report->removed)
    std::printf("%s %s\n", options->dry_run ? "would remove" : "removed", p.generic_string().c_str());
  std::printf("%s %zu files, %s\n", options->dry_run ? "would remove" : "removed", report->removed.size(),
              kestrune::size_text(report->bytes).c_str());
  return 0;
}
}

int main(int argc, char** argv) {
  using namespace kestrune::publish;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "prune") {
    try {
      return prune_main(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestrune-publish prune: %s\n", e.what());
      return 1;
    }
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
    using kestrune::size_text;
    const std::uint64_t added =
        summary->blob_bytes_written + summary->pack_bytes_written + summary->list_bytes_written;
    std::printf("the release adds %s: %s in %zu new blobs, %s of new chunks in %zu new packs (%s compressed), "
                "%s of chunk lists\n",
                size_text(added).c_str(), size_text(summary->blob_bytes_written).c_str(), summary->blobs_written,
                size_text(summary->chunk_bytes_written).c_str(), summary->packs_written,
                size_text(summary->pack_bytes_written).c_str(), size_text(summary->list_bytes_written).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrune-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
