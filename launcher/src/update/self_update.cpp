#include "update/self_update.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/self_replace.h"

namespace kestrune {

SelfUpdateHooks SelfUpdateHooks::defaults() {
  SelfUpdateHooks h;
  h.running_program = [] { return running_program_path(); };
  h.replace = [](const std::filesystem::path& new_file, const std::filesystem::path& running) {
    return replace_running_program(new_file, running);
  };
  h.restart = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
    return restart_launcher(program, args);
  };
  h.restore = [](const std::filesystem::path& running) { return restore_replaced_program(running); };
  return h;
}

std::filesystem::path launcher_download_path(const std::filesystem::path& running) {
  std::filesystem::path p = running;
  p.replace_extension("new");
  return p;
}

Result<LauncherUpdate> update_launcher(HttpTransfers& net, std::string_view base_url, const Manifest& manifest,
                                       const SelfUpdateHooks& hooks, const DownloadSettings& settings) {
  auto running = hooks.running_program();
  if (!running) return fail(running.error());
  remove_replaced_program_leftover(*running);
  if (file_is_current(manifest.launcher, *running)) return LauncherUpdate{LauncherUpdateOutcome::AlreadyCurrent, *running};

  const std::filesystem::path download = launcher_download_path(*running);
  auto folder = Folder::open_root(running->parent_path(), "the launcher's folder", /*create=*/false);
  if (!folder) return fail(folder.error());
  if (!*folder) return fail(system_error_text(ENOENT));
  const std::filesystem::path name = download.filename();
  if (auto r = download_entry(net, base_url, manifest.launcher, {**folder, name}, settings, {}); !r) return fail(r.error());
  if (auto r = hooks.replace(download, *running); !r) return fail(r.error().wrap(What::CouldNotReplaceLauncher, {}, "could not replace the launcher"));
  // The POSIX replacement renames the download away; only a copy left behind is removed.
  std::error_code ec;
  std::filesystem::remove(download, ec);
  if (ec) return fail(ec.message());
  return LauncherUpdate{LauncherUpdateOutcome::Replaced, *running};
}

namespace {

// The environment variable naming the file a restarted launcher creates once it runs.
constexpr const char* kStartedSignal = "KESTRUNE_STARTED_SIGNAL";

std::filesystem::path started_signal_path(const std::filesystem::path& program) {
  std::filesystem::path p = program;
  p += ".started";
  return p;
}

}  // namespace

Result<void> restart_launcher(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds answer_within) {
  const std::filesystem::path signal = started_signal_path(program);
  std::error_code ec;
  std::filesystem::remove(signal, ec);
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.environment = {{kStartedSignal, signal.string()}};
  auto child = spawn_process(options);
  if (!child) return fail(child.error().wrap(What::NewLauncherDidNotStart, {}, "the new launcher did not start"));
  // A file that is no program for this system may still be started by it (a script
  // without its interpreter, a program missing a library): it has started only once it
  // says so.
  const auto deadline = std::chrono::steady_clock::now() + answer_within;
  for (;;) {
    if (std::filesystem::exists(signal, ec)) {
      std::filesystem::remove(signal, ec);
      return {};  // the ChildProcess goes out of scope without waiting
    }
    if (child->has_exited()) {
      int code = child->wait().value_or(-1);
      if (std::filesystem::exists(signal, ec)) {  // it said so just before it ended
        std::filesystem::remove(signal, ec);
        return {};
      }
      return fail(Error(What::NewLauncherDidNotStart, {}, "the new launcher did not start",
                        "it ended with exit code " + std::to_string(code) + " before it had started"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      std::filesystem::remove(signal, ec);
      return fail(Error(What::NewLauncherDidNotStart, {}, "the new launcher did not start",
                        "it did not answer within " + std::to_string(answer_within.count()) + " ms"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool announce_started(const EnvironmentLookup& environment) {
  auto signal = environment(kStartedSignal);
  if (!signal) return false;
  clear_environment_value(kStartedSignal);
  // Failing to say so, the old launcher puts itself back after a while; nothing else to do.
  (void)write_file_whole(path_from_utf8(*signal), std::to_string(current_process_id()));
  return true;
}

}  // namespace kestrune
