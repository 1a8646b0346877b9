#include "update/update_flow.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/download_finisher.h"
#include "update/release_keys.h"

namespace kestrune {
namespace {

void log_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void log_failure(const Error& e) { log_line("update failed: " + e.chain() + "\n"); }

Error unreachable(const std::string& why) { return Error("The update server could not be reached (" + why + ")"); }

std::string status_text(long status) { return "the server answered " + std::to_string(status); }

// GET of a file beside the manifest; a reply with an error status is a failure too.
std::expected<std::string, HttpFailure> get_release_file(const UpdateConfig& config, std::string url,
                                                         std::uint64_t cap) {
  HttpRequest req;
  req.url = std::move(url);
  req.connect_timeout = config.settings.download.connect_timeout;
  req.low_speed_time = config.settings.download.low_speed_time;
  req.low_speed_bytes = config.settings.download.low_speed_bytes;
  req.body_cap = cap;
  auto reply = http_request(req);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status >= 300)
    return std::unexpected(HttpFailure{HttpFailure::Stage::Request, reply->status, ""});
  return std::move(reply->body);
}

bool error_status(long status) { return status != 0 && (status < 200 || status >= 300); }

// No reply or an error status: the server was not reached; a body that failed: `unreadable`.
Error fetch_error(const HttpFailure& f, const char* unreadable) {
  if (error_status(f.status)) return unreachable(status_text(f.status));
  if (f.stage == HttpFailure::Stage::Request) return unreachable(f.text);
  return Error(unreadable, f.text);
}

Result<std::string> fetch_manifest_text(const UpdateConfig& config) {
  auto body = get_release_file(config, manifest_url(config.base_url, config.platform), config.settings.manifest_cap);
  if (!body) return fail(fetch_error(body.error(), "could not read the manifest"));
  return std::move(*body);
}

// The launcher will not take the release: its signature does not hold.
Error refused(Error e) {
  e.kind = ErrorKind::Refused;
  return e;
}

// The signature beside the manifest: nullopt when the server has none (404 or 410).
Result<std::optional<std::string>> fetch_signature_text(const UpdateConfig& config) {
  auto body = get_release_file(config, manifest_url(config.base_url, config.platform) + ".minisig", kSignatureCap);
  if (body) return std::optional<std::string>(std::move(*body));
  const HttpFailure& f = body.error();
  if (f.status == 404 || f.status == 410) return std::nullopt;
  if (f.stage == HttpFailure::Stage::TooLarge && !error_status(f.status))
    return fail(refused(
        Error("the release signature does not match", "it is longer than " + std::to_string(kSignatureCap) + " bytes")));
  return fail(fetch_error(f, "could not read the release signature"));
}

}  // namespace

std::string manifest_url(std::string_view base_url, std::string_view platform) {
  std::string url(base_url);
  url += '/';
  url += platform;
  url += "/manifest.json";
  return url;
}

std::optional<std::vector<PublicKey>> compiled_release_keys() {
  constexpr std::string_view kCompiled = KESTRUNE_RELEASE_KEYS;
  if (kCompiled.find_first_not_of("; ") == std::string_view::npos) return std::nullopt;
  auto keys = parse_public_keys(kCompiled);
  // The build checks every key; should one still not read, no key is trusted rather than
  // the build falling back to taking unsigned releases.
  if (!keys) return std::vector<PublicKey>{};
  return *keys;
}

UpdateConfig default_update_config(const std::filesystem::path& data_dir, const LaunchSettings& settings) {
  UpdateConfig c;
  c.data_dir = data_dir;
  c.base_url = settings.update_url;
  c.program_args = settings.program_args;
  c.release_keys = compiled_release_keys();
  return c;
}

Result<FetchedRelease> fetch_release(const UpdateConfig& config) {
  auto text = fetch_manifest_text(config);
  if (!text) return fail(text.error());
  FetchedRelease release;
  if (config.release_keys) {
    auto signature = fetch_signature_text(config);
    if (!signature) return std::unexpected(signature.error());
    std::optional<std::uint64_t> installed_timestamp;
    if (auto stamp = read_installed_stamp(config.data_dir)) installed_timestamp = stamp->timestamp;
    // Checked before the manifest is parsed: the parser sees only what the studio signed.
    auto stamp = check_release_signature(*text, *signature, *config.release_keys, config.platform,
                                         installed_timestamp);
    if (!stamp) return fail(refused(stamp.error()));
    release.signature = std::move(**signature);
  }
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail(manifest.error());
  release.manifest = std::move(*manifest);
  return release;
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

  auto fetched = fetch_release(config);
  if (!fetched) {
    const Error& why = fetched.error();
    if (auto installed = read_installed(config.data_dir)) {
      if (why.kind == ErrorKind::Refused) log_line("update refused: " + why.chain() + "\n");
      return finish(Ready{std::move(*installed), true});
    }
    return failed(why);
  }
  Manifest& manifest = fetched->manifest;

  auto launcher = update_launcher(config.base_url, manifest, config.self, config.settings.download);
  if (!launcher) return failed(launcher.error());
  if (launcher->outcome == LauncherUpdateOutcome::Replaced) {
    if (auto r = config.self.restart(launcher->program, config.program_args); !r) return failed(r.error());
    return finish(Restarting{});
  }

  const std::filesystem::path game = game_dir(config.data_dir);
  auto needed = needed_files(manifest, game, config.settings.hash_threads);
  if (!needed) return failed(needed.error());
  std::uint64_t total = 0;
  for (const auto& e : *needed) total += e.size;

  // Files of the previous release that the new one does not list, read before anything
  // changes: the record goes away below.
  std::vector<std::filesystem::path> stale;
  if (auto previous = read_installed(config.data_dir)) {
    std::set<std::string> kept_paths;
    std::set<std::string> kept_files;
    for (const auto& e : manifest.files) {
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
    if (auto r = remove_installed(config.data_dir); !r) return r;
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

  if (auto r = write_installed(config.data_dir, manifest, fetched->signature); !r) return failed(r.error());
  return finish(Ready{std::move(manifest), false});
}

}  // namespace kestrune
