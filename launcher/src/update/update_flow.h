// The update job's body without any window: fetch and check the manifest, update the
// launcher itself, download what is not current, remove stale files, record the release.
// Blocking; runs on the update job's thread (tests call it directly).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "update/self_update.h"
#include "platform/files.h"
#include "platform/jobs.h"
#include "platform/launch_settings.h"
#include "platform/uninstall_entry.h"
#include "update/download.h"
#include "update/update_state.h"

namespace kestrune {

inline constexpr std::uint64_t kManifestCap = 4'194'304;
// A signature file is four short lines; anything this long is not one.
inline constexpr std::uint64_t kSignatureCap = 65'536;
// Files hashed at once by default (never more than the cores): past this, small files wait
// on the file system rather than on hashing.
inline constexpr unsigned kMaxHashThreads = 12;
// Connections to the release server, and so transfers at once: enough that small files do
// not each wait a round trip, few enough to be a polite client.
inline constexpr std::size_t kReleaseConnections = 6;

// How long the manifest and its signature may take, each as a whole, and the least pace they
// must keep: a server that stalls or sends a byte now and then counts as not reached, so the
// installed release can be played. Blobs keep the download settings' limits.
struct ReleaseFileLimits {
  std::chrono::milliseconds manifest_deadline{120'000};   // 4 MiB at 35 KB/s
  std::chrono::milliseconds signature_deadline{30'000};
  std::chrono::seconds low_speed_time{15};
  long low_speed_bytes = 1024;                            // per second, over low_speed_time
};

struct UpdateSettings {
  DownloadSettings download;          // connection time-out and certificates for all; blobs' pace
  ReleaseFileLimits release_files;    // the manifest's and the signature's
  std::uint64_t manifest_cap = kManifestCap;
  unsigned hash_threads = 0;          // files hashed at once for the needed list; 0: by core count
  std::size_t connections = kReleaseConnections;
};

// The bytes free on the file system holding a path (platform/disk_space.h by default).
using FreeSpaceReading = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

struct UpdateConfig {
  std::filesystem::path data_dir;
  std::string base_url;               // trailing slashes already removed
  // Further release addresses holding the same files, asked in order after base_url: the
  // manifest and its signature come from the first that answers, every other file from any.
  std::vector<std::string> mirror_urls;
  FreeSpaceReading free_space;        // unset: the system's reading
  std::vector<std::string> program_args;  // what a new launcher is started with
  std::string platform{kPlatformSegment};
  UpdateSettings settings;
  SelfUpdateHooks self = SelfUpdateHooks::defaults();
  // The keys a release must be signed with. Unset (a build without keys): no signature is
  // fetched and the release is taken as the server sends it. Set, even to no key at all:
  // every release must carry a good signature by one of them.
  std::optional<std::vector<PublicKey>> release_keys;
  // The installed-programs entry kept in step with the installed release (Windows): its
  // version and size, when it names the running launcher's folder.
  std::string uninstall_entry{kUninstallEntryName};
};

// The keys this build was configured with (KESTRUNE_RELEASE_KEYS); unset when there are none.
// Compiled in, never a launch setting: nothing at run time can add a key.
std::optional<std::vector<PublicKey>> compiled_release_keys();

std::string manifest_url(std::string_view base_url, std::string_view platform);

// The configuration the launcher runs with for this data directory: the settings' update
// address and program arguments, and the build's release keys.
UpdateConfig default_update_config(const std::filesystem::path& data_dir, const LaunchSettings& settings);

// A release as fetched and accepted: its manifest and, in a build with keys, the text of
// its signature (kept beside installed.json once it is installed).
struct FetchedRelease {
  Manifest manifest;
  std::string signature;
  std::vector<std::string> sources;  // the release addresses, the one that answered first
};

// Fetches the manifest and, with keys, its signature, over `net`; checks the signature
// against the keys and the installed release's stamp, then the manifest. A signature that
// does not hold is an error of kind ErrorKind::Refused (logged even when an installed
// release is played).
Result<FetchedRelease> fetch_release(HttpTransfers& net, const UpdateConfig& config);

// One release file and the place it goes under the game folder.
struct PlannedFile {
  Entry entry;
  std::filesystem::path relative;  // below the game folder
  std::filesystem::path target;    // the game folder joined with `relative`
};

// What the data directory says about earlier runs.
struct PlanInputs {
  std::optional<Manifest> installed;    // installed.json
  std::vector<std::string> installing;  // installing.json
};

// What one run will do to the game folder, built once from the manifest and the records:
// every path resolved here and nowhere else.
struct UpdatePlan {
  std::vector<PlannedFile> needed;        // not current on disk, in manifest order
  std::uint64_t total = 0;                // bytes of the needed files
  std::vector<PlannedFile> mode_changes;  // current, but not of the mode the entry asks for
  // Below the game folder: files of the installed release, and files an unfinished run may
  // have left, that the new release does not list.
  std::vector<std::filesystem::path> stale;
};

// Resolves every entry of `manifest` under `game`, hashes what is there (`hash_threads`
// files at once; 0: by core count) and lists what the records name that the new release
// no longer has. The first path that cannot be resolved is the error.
Result<UpdatePlan> plan_update(const Manifest& manifest, const PlanInputs& before, const std::filesystem::path& game,
                               unsigned hash_threads);

// "Not enough disk space: the update needs X, Y is free" when the game folder's file system
// cannot hold the needed files beside the installed ones (every file is staged before the
// first is renamed), counting what their part files already hold.
Result<void> check_free_space(const UpdatePlan& plan, const std::filesystem::path& game, const FreeSpaceReading& free);

// Runs the whole flow, sending Downloading/Restarting/Ready/Failed on `sender` with a
// redraw after each. A failure is also logged as "update failed: " + chain. Returns the
// final message.
UpdateState run_update(const UpdateConfig& config, const UpdateChannel::Sender& sender, const Redraw& redraw);

}  // namespace kestrune
