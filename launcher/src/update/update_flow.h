// The update job's body without any window: fetch and check the manifest, update the
// launcher itself, download what is not current, remove stale files, record the release.
// Blocking; runs on the update job's thread (tests call it directly).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "update/self_update.h"
#include "platform/files.h"
#include "platform/jobs.h"
#include "update/download.h"
#include "update/update_state.h"

namespace kestrune {

inline constexpr std::uint64_t kManifestCap = 4'194'304;

struct UpdateSettings {
  DownloadSettings download;          // manifest and blobs alike
  std::uint64_t manifest_cap = kManifestCap;
  unsigned hash_threads = 0;          // files hashed at once for the needed list; 0: by core count
};

struct UpdateConfig {
  std::filesystem::path data_dir;
  std::string base_url;               // trailing slashes already removed
  std::string platform{kPlatformSegment};
  UpdateSettings settings;
  SelfUpdateHooks self = SelfUpdateHooks::defaults();
};

// Every trailing '/' removed.
std::string trim_base_url(std::string_view url);
// KESTRUNE_UPDATE_URL when set and valid UTF-8, else the built-in default; trimmed.
std::string update_base_url();
std::string manifest_url(std::string_view base_url, std::string_view platform);

// The configuration the launcher runs with for this data directory.
UpdateConfig default_update_config(const std::filesystem::path& data_dir);

// Fetches and checks the release's manifest.
Result<Manifest> fetch_manifest(const UpdateConfig& config);

// One release file and the place it goes under the game folder.
struct PlannedFile {
  Entry entry;
  std::filesystem::path target;
};

// What one run will do to the game folder, built once from the manifest and the previous
// record: every path resolved here and nowhere else.
struct UpdatePlan {
  std::vector<PlannedFile> needed;         // not current on disk, in manifest order
  std::uint64_t total = 0;                 // bytes of the needed files
  std::vector<std::filesystem::path> stale;  // files of the previous release the new one drops
};

// Resolves every entry of `manifest` under `game`, hashes what is there (`hash_threads`
// files at once; 0: by core count) and lists the files of `previous` the new release no
// longer has. The first path that cannot be resolved is the error.
Result<UpdatePlan> plan_update(const Manifest& manifest, const std::optional<Manifest>& previous,
                               const std::filesystem::path& game, unsigned hash_threads);

// Runs the whole flow, sending Downloading/Restarting/Ready/Failed on `sender` with a
// redraw after each. A failure is also logged as "update failed: " + chain. Returns the
// final message.
UpdateState run_update(const UpdateConfig& config, const UpdateChannel::Sender& sender, const Redraw& redraw);

}  // namespace kestrune
