#include "update/update_flow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "platform/http.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/download_finisher.h"

namespace kestrune {
namespace {

void log_failure(const Error& e) { log_line("update failed: " + e.chain()); }

}  // namespace

std::string manifest_url(std::string_view base_url, std::string_view platform) {
  std::string url(base_url);
  url += '/';
  url += platform;
  url += "/manifest.json";
  return url;
}

UpdateConfig default_update_config(const std::filesystem::path& data_dir, const LaunchSettings& settings) {
  UpdateConfig c;
  c.data_dir = data_dir;
  c.base_url = settings.update_url;
  c.program_args = settings.program_args;
  return c;
}

Result<Manifest> fetch_manifest(const UpdateConfig& config) {
  HttpRequest req;
  req.url = manifest_url(config.base_url, config.platform);
  req.connect_timeout = config.settings.download.connect_timeout;
  req.low_speed_time = config.settings.download.low_speed_time;
  req.low_speed_bytes = config.settings.download.low_speed_bytes;
  req.body_cap = config.settings.manifest_cap;
  auto reply = http_request(req);
  auto unreachable = [](const std::string& why) {
    return fail("The update server could not be reached (" + why + ")");
  };
  auto status_text = [](long status) { return "the server answered " + std::to_string(status); };
  if (!reply) {
    const HttpFailure& f = reply.error();
    if (f.status != 0 && (f.status < 200 || f.status >= 300)) return unreachable(status_text(f.status));
    if (f.stage == HttpFailure::Stage::Request) return unreachable(f.text);
    return fail(Error("could not read the manifest", f.text));
  }
  if (reply->status < 200 || reply->status >= 300) return unreachable(status_text(reply->status));
  return parse_manifest(reply->body);
}

Result<std::vector<Entry>> needed_files(const Manifest& manifest, const std::filesystem::path& game,
                                        unsigned hash_threads) {
  std::vector<std::filesystem::path> targets;
  targets.reserve(manifest.files.size());
  for (const auto& e : manifest.files) {
    auto t = resolve_entry_path(e.path, game);
    if (!t) return fail(t.error());
    targets.push_back(std::move(*t));
  }
  // Hashing is the whole cost of an up-to-date check; files are independent, so several
  // are read at once. Each result lands in its own slot, which keeps manifest order.
  const std::size_t n = manifest.files.size();
  std::vector<char> current(n, 0);
  unsigned workers = hash_threads ? hash_threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, n));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) current[i] = file_is_current(manifest.files[i], targets[i]);
  };
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < workers; ++k) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }
  std::vector<Entry> needed;
  for (std::size_t i = 0; i < n; ++i)
    if (!current[i]) needed.push_back(manifest.files[i]);
  return needed;
}

UpdateState run_update(const UpdateConfig& config, const UpdateChannel::Sender& sender, const Redraw& redraw) {
  auto finish = [&](UpdateState state) {
    sender.send(state);
    redraw();
    return state;
  };
  auto failed = [&](const Error& e) {
    log_failure(e);
    return finish(Failed{e.message});
  };

  auto manifest = fetch_manifest(config);
  if (!manifest) {
    if (auto installed = read_installed(config.data_dir)) return finish(Ready{std::move(*installed), true});
    return failed(manifest.error());
  }

  auto launcher = update_launcher(config.base_url, *manifest, config.self, config.settings.download);
  if (!launcher) return failed(launcher.error());
  if (launcher->outcome == LauncherUpdateOutcome::Replaced) {
    if (auto r = config.self.restart(launcher->program, config.program_args); !r) return failed(r.error());
    return finish(Restarting{});
  }

  const std::filesystem::path game = game_dir(config.data_dir);
  auto needed = needed_files(*manifest, game, config.settings.hash_threads);
  if (!needed) return failed(needed.error());
  std::uint64_t total = 0;
  for (const auto& e : *needed) total += e.size;

  // Files of the previous release that the new one does not list, read before anything
  // changes: the record goes away below.
  std::vector<std::filesystem::path> stale;
  if (auto previous = read_installed(config.data_dir)) {
    std::set<std::string> kept_paths;
    std::set<std::string> kept_files;
    for (const auto& e : manifest->files) {
      kept_paths.insert(e.path);
      if (auto t = resolve_entry_path(e.path, game)) kept_files.insert(same_file_key(*t));
    }
    for (const auto& old : previous->files) {
      if (kept_paths.contains(old.path)) continue;
      auto target = resolve_entry_path(old.path, game);
      if (!target) return failed(target.error());
      // Two spellings of one file (a//b and a/b) name a file of the new release: keep it.
      if (kept_files.contains(same_file_key(*target))) continue;
      stale.push_back(std::move(*target));
    }
  }

  // From the first change to the installed files until the new record is written, no
  // record names a release: a run cut short (a failure, a kill, a power cut) must not leave
  // the old record over a mix of two releases, which a start without the server would offer
  // to play. Part files are not installed files, so a download that fails before anything
  // is replaced keeps the old record, and with it play without the server.
  bool record_dropped = false;
  auto drop_record = [&]() -> Result<void> {
    if (record_dropped) return {};
    std::error_code ec;
    std::filesystem::remove(installed_record_path(config.data_dir), ec);
    if (ec) return fail(Error("could not record the installed release", ec.message()));
    record_dropped = true;
    return {};
  };

  std::uint64_t done = 0;
  auto progress = [&](std::uint64_t block) {
    done += block;
    sender.send(Downloading{done, total});
    redraw();
  };
  {
    // Each body is received here and finished (flushed, renamed) by the finisher while
    // the next one arrives. Errors keep manifest order: an earlier file's failure in
    // the finisher wins over a later file's, and nothing after it is renamed.
    DownloadFinisher finisher;
    auto earlier_or = [&](const Error& e) {
      auto prior = finisher.wait();
      return prior ? e : prior.error();
    };
    std::set<std::string> in_flight;  // targets queued since the finisher was last idle
    for (const auto& e : *needed) {
      if (finisher.failed()) break;
      auto target = resolve_entry_path(e.path, game);
      if (!target) return failed(earlier_or(target.error()));
      // A file listed twice shares its part file: the earlier copy must be in place
      // before the later one truncates that part file.
      if (in_flight.contains(same_file_key(*target))) {
        if (auto prior = finisher.wait(); !prior) return failed(prior.error());
        in_flight.clear();
      }
      auto received = receive_entry(config.base_url, e, *target, config.settings.download, progress);
      if (!received) return failed(earlier_or(received.error()));
      if (!received->intact) {
        // Finished here, after the earlier files, so its flush error or damage is reported
        // in order and no further file is fetched.
        if (auto prior = finisher.wait(); !prior) return failed(prior.error());
        return failed(finish_entry(std::move(*received)).error());  // never succeeds: not intact
      }
      if (auto r = drop_record(); !r) return failed(earlier_or(r.error()));
      in_flight.insert(same_file_key(*target));
      finisher.submit(std::move(*received));
    }
    if (auto r = finisher.wait(); !r) return failed(r.error());
  }

  if (!stale.empty())
    if (auto r = drop_record(); !r) return failed(r.error());
  for (const auto& target : stale) {
    std::error_code ec;
    // A directory is never a release file; leave it to whoever made it.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::remove(target, ec);  // a failed deletion is ignored
  }

  if (auto r = write_installed(config.data_dir, *manifest); !r) return failed(r.error());
  return finish(Ready{std::move(*manifest), false});
}

}  // namespace kestrune
