#include "update/self_update.h"

#include <cerrno>
#include <system_error>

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
  if (auto r = hooks.replace(download, *running); !r) return fail(r.error().wrap("could not replace the launcher"));
  // The POSIX replacement renames the download away; only a copy left behind is removed.
  std::error_code ec;
  std::filesystem::remove(download, ec);
  if (ec) return fail(ec.message());
  return LauncherUpdate{LauncherUpdateOutcome::Replaced, *running};
}

Result<void> restart_launcher(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  auto child = spawn_process(options);
  if (!child) return fail(child.error().wrap("the new launcher did not start"));
  return {};  // the ChildProcess goes out of scope without waiting
}

}  // namespace kestrune
