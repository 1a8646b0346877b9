// Bringing the launcher's own program file to the release's `launcher` entry, and
// starting the replacement. Blocking; the update job's thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/launch_settings.h"
#include "update/download.h"

namespace kestrune {

enum class LauncherUpdateOutcome { Replaced, AlreadyCurrent };

struct LauncherUpdate {
  LauncherUpdateOutcome outcome = LauncherUpdateOutcome::AlreadyCurrent;
  // The running program's path as found before the replacement: the one to start again
  // (afterwards the system may describe the running image as a deleted file).
  std::filesystem::path program;
};

// How the running program is found, replaced, started again, and put back when the new one
// does not start. The defaults act on this process; tests point them at copies so the test
// program itself is never replaced.
struct SelfUpdateHooks {
  std::function<Result<std::filesystem::path>()> running_program;
  std::function<Result<void>(const std::filesystem::path& new_file, const std::filesystem::path& running)> replace;
  std::function<Result<void>(const std::filesystem::path& program, const std::vector<std::string>& args)> restart;
  std::function<Result<void>(const std::filesystem::path& running)> restore;
  static SelfUpdateHooks defaults();
};

// How long a restarted launcher has to say that it has started.
inline constexpr std::chrono::milliseconds kRestartAnswerTime{20'000};

// The launcher's path with its extension replaced by "new" (Launcher.exe -> Launcher.new).
std::filesystem::path launcher_download_path(const std::filesystem::path& running);

// Already current, or downloads the `launcher` entry beside the running program, puts it
// in place (the old program kept beside it until the new one has started) and reports
// Replaced. Errors: the system's text (path unknown, deleting the download), the
// download's messages, "could not replace the launcher".
Result<LauncherUpdate> update_launcher(HttpTransfers& net, std::string_view base_url, const Manifest& manifest,
                                       const SelfUpdateHooks& hooks, const DownloadSettings& settings);

// Starts `program` with `args` (this launcher's own arguments) and waits, up to
// `answer_within`, until it says it has started (announce_started); one that ends first, or
// does not answer in time (then it is ended), has not started. Error: "the new launcher did
// not start" (cause: the system's text, or what became of the program).
Result<void> restart_launcher(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds answer_within = kRestartAnswerTime);

// Called first thing by a launcher program: when a launcher that replaced it started it,
// tells that one it has started, and returns true. The word goes through a file named in
// the environment (read through `environment`), which is then cleared from this process so
// no program it starts sees it.
bool announce_started(const EnvironmentLookup& environment);

}  // namespace kestrune
