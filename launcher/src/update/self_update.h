// Bringing the launcher's own program file to the release's `launcher` entry, and
// starting the replacement. Blocking; the update job's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "update/download.h"

namespace kestrune {

enum class LauncherUpdateOutcome { Replaced, AlreadyCurrent };

struct LauncherUpdate {
  LauncherUpdateOutcome outcome = LauncherUpdateOutcome::AlreadyCurrent;
  // The running program's path as found before the replacement: the one to start again
  // (afterwards the system may describe the running image as a deleted file).
  std::filesystem::path program;
};

// How the running program is found, replaced and started again. The defaults act on this
// process; tests point them at copies so the test program itself is never replaced.
struct SelfUpdateHooks {
  std::function<Result<std::filesystem::path>()> running_program;
  std::function<Result<void>(const std::filesystem::path& new_file, const std::filesystem::path& running)> replace;
  std::function<Result<void>(const std::filesystem::path& program, const std::vector<std::string>& args)> restart;
  static SelfUpdateHooks defaults();
};

// The launcher's path with its extension replaced by "new" (Launcher.exe -> Launcher.new).
std::filesystem::path launcher_download_path(const std::filesystem::path& running);

// Already current, or downloads the `launcher` entry beside the running program, puts it
// in place and reports Replaced. Errors: the system's text (path unknown, deleting the
// download), the download's messages, "could not replace the launcher".
Result<LauncherUpdate> update_launcher(HttpTransfers& net, std::string_view base_url, const Manifest& manifest,
                                       const SelfUpdateHooks& hooks, const DownloadSettings& settings);

// Starts `program` with `args` (this launcher's own arguments) and does not wait for it.
// Error: "the new launcher did not start" (cause: the system's text).
Result<void> restart_launcher(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kestrune
