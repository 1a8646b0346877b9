#include "update/update_flow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "http/http.h"
#include "platform/disk_space.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "update/chunk_build.h"
#include "update/download_finisher.h"

namespace kestrune {
namespace {


void log_failure(const Error& e) { log_line("update failed: " + e.chain()); }

Error unreachable(const std::string& why) {
  return Error(What::UpdateServerUnreachable, {{"reason", why}}, "The update server could not be reached (" + why + ")");
}

std::string status_text(long status) { return "the server answered " + std::to_string(status); }

// GET of the manifest or its signature, within `deadline` as a whole and at the release
// files' least pace; a reply with an error status is a failure too, and so is one cut short
// by the deadline or the pace (the server counts as not reached).
std::expected<std::string, HttpFailure> get_release_file(HttpTransfers& net, const UpdateConfig& config,
                                                         std::string url, std::uint64_t cap,
                                                         std::chrono::milliseconds deadline) {
  const ReleaseFileLimits& limits = config.settings.release_files;
  HttpRequest req;
  req.url = std::move(url);
  req.connect_timeout = std::min(config.settings.download.connect_timeout, deadline);
  req.total_timeout = deadline;
  req.low_speed_time = limits.low_speed_time;
  req.low_speed_bytes = limits.low_speed_bytes;
  req.ca_file = config.settings.download.ca_file;
  req.body_cap = cap;
  auto reply = net.perform(std::move(req));
  if (!reply && reply.error().timed_out) {
    // The body stopped coming or came too slowly: no better than no reply.
    HttpFailure f = reply.error();
    f.stage = HttpFailure::Stage::Request;
    f.status = 0;
    return std::unexpected(f);
  }
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status >= 300)
    return std::unexpected(HttpFailure{HttpFailure::Stage::Request, reply->status, ""});
  return std::move(reply->body);
}

bool error_status(long status) { return status != 0 && (status < 200 || status >= 300); }

// No reply or an error status: the server was not reached; a body that failed: `unreadable`.
// One that no reply came from at all (no connection, no answer: an offline start) is
// marked Unreachable and goes unlogged when the installed release is offered instead.
Error fetch_error(const HttpFailure& f, What what, const char* unreadable) {
  if (error_status(f.status)) return unreachable(status_text(f.status));
  if (f.stage == HttpFailure::Stage::Request) {
    Error e = unreachable(f.text);
    if (f.status == 0 && !f.timed_out) e.kind = ErrorKind::Unreachable;
    return e;
  }
  return Error(what, {}, unreadable, f.text);
}

Result<std::string> fetch_manifest_text(HttpTransfers& net, const UpdateConfig& config, const std::string& base) {
  auto body = get_release_file(net, config, manifest_url(base, config.platform), config.settings.manifest_cap,
                               config.settings.release_files.manifest_deadline);
  if (!body) return fail(fetch_error(body.error(), What::ManifestUnreadable, "could not read the manifest"));
  return std::move(*body);
}

// The launcher will not take the release: its signature does not hold.
Error refused(Error e) {
  e.kind = ErrorKind::Refused;
  return e;
}

// The signature beside the manifest: nullopt when the server has none (404 or 410).
Result<std::optional<std::string>> fetch_signature_text(HttpTransfers& net, const UpdateConfig& config,
                                                        const std::string& base) {
  auto body = get_release_file(net, config, manifest_url(base, config.platform) + ".minisig", kSignatureCap,
                               config.settings.release_files.signature_deadline);
  if (body) return std::optional<std::string>(std::move(*body));
  const HttpFailure& f = body.error();
  if (f.status == 404 || f.status == 410) return std::nullopt;
  if (f.stage == HttpFailure::Stage::TooLarge && !error_status(f.status))
    return fail(refused(
        Error(What::SignatureMismatch, {}, "the release signature does not match",
              "it is longer than " + std::to_string(kSignatureCap) + " bytes")));
  return fail(fetch_error(f, What::SignatureUnreadable, "could not read the release signature"));
}

// The launcher now is the release's: the installed-programs entry says so, and counts the
// game in the size. A failure costs the player nothing and goes to the log.
void keep_uninstall_entry_in_step(const UpdateConfig& config, const Manifest& manifest) {
  if (config.uninstall_entry.empty() || !config.self.running_program) return;
  auto program = config.self.running_program();
  if (!program) return;
  UninstallEntryValues values{manifest.version, program_folder_bytes(program->parent_path())};
  for (const Entry& f : manifest.files) values.size_bytes += f.size;
  if (auto r = update_uninstall_entry(config.uninstall_entry, program->parent_path(), values); !r)
    log_line("could not update the installed-programs entry: " + r.error().chain());
}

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
  c.mirror_urls = settings.update_mirrors;
  c.program_args = settings.program_args;
  c.release_keys = compiled_release_keys();
  return c;
}

Result<FetchedRelease> fetch_release(HttpTransfers& net, const UpdateConfig& config) {
  // The first address that answers gives the manifest and its signature; one that is not
  // reached, or answers with an error status, leaves it to the next.
  std::vector<std::string> bases{config.base_url};
  for (const auto& m : config.mirror_urls)
    if (std::find(bases.begin(), bases.end(), m) == bases.end()) bases.push_back(m);
  Result<std::string> text = fail(std::string());
  std::size_t answered = 0;
  for (; answered < bases.size(); ++answered) {
    text = fetch_manifest_text(net, config, bases[answered]);
    if (text || text.error().what != What::UpdateServerUnreachable) break;
  }
  if (!text) return fail(text.error());
  FetchedRelease release;
  release.sources.push_back(bases[answered]);
  for (std::size_t i = 0; i < bases.size(); ++i)
    if (i != answered) release.sources.push_back(bases[i]);
  if (config.release_keys) {
    auto signature = fetch_signature_text(net, config, bases[answered]);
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

Result<UpdatePlan> plan_update(const Manifest& manifest, const PlanInputs& before, const std::filesystem::path& game,
                               unsigned hash_threads) {
  // Hashing is the whole cost of an up-to-date check. Files are independent, so each
  // worker takes the next one and does all of its work (resolve, hash, mode): with many
  // small files nothing per file is left to a single thread. Each result lands in its own
  // slot, which keeps manifest order.
  const std::size_t n = manifest.files.size();
  std::vector<PlannedFile> files(n);
  std::vector<std::optional<Error>> unresolved(n);
  enum class State : char { Needed, Current, ModeDiffers };
  std::vector<State> state(n, State::Needed);
  unsigned workers = hash_threads ? hash_threads : std::max(1u, std::min(kMaxHashThreads, std::thread::hardware_concurrency()));
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, n));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      const Entry& e = manifest.files[i];
      auto relative = resolve_entry_path(e.path, {});
      if (!relative) {
        unresolved[i] = relative.error();
        continue;
      }
      std::filesystem::path target = game / *relative;
      if (file_is_current(e, target))
        state[i] = download_mode_matches(target, e.executable) ? State::Current : State::ModeDiffers;
      files[i] = {e, std::move(*relative), std::move(target)};
    }
  };
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < workers; ++k) pool.emplace_back(work);
    for (auto& t : pool) t.join();
  }
  for (const auto& e : unresolved)
    if (e) return fail(*e);

  UpdatePlan plan;
  // Files of the previous release, and those an unfinished run may have left, that the new
  // release does not list. Two spellings of one file (a//b and a/b) name a file of the new
  // release: it stays.
  // Mostly the old paths are the new ones word for word; only the others need the key.
  std::unordered_set<std::string_view> listed;
  for (const auto& e : manifest.files) listed.insert(e.path);
  std::set<std::string> kept;
  auto consider = [&](const std::string& path) {
    if (listed.contains(path)) return;
    if (kept.empty())
      for (const auto& f : files) kept.insert(same_file_key(f.relative));
    auto relative = resolve_entry_path(path, {});
    if (!relative) return;  // never a file of ours: a checked record holds no such path
    if (!kept.insert(same_file_key(*relative)).second) return;
    plan.stale.push_back(std::move(*relative));
  };
  if (before.installed)
    for (const auto& old : before.installed->files) consider(old.path);
  for (const auto& path : before.installing) consider(path);

  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] == State::Current) continue;
    if (state[i] == State::ModeDiffers) {
      plan.mode_changes.push_back(std::move(files[i]));
      continue;
    }
    plan.total += files[i].entry.size;
    plan.needed.push_back(std::move(files[i]));
  }
  return plan;
}

Result<void> check_free_space(const UpdatePlan& plan, const std::filesystem::path& game, const FreeSpaceReading& free) {
  std::uint64_t need = 0;
  for (const auto& f : plan.needed) {
    std::uint64_t size = f.entry.size;
    // What a part file already holds is already taken.
    std::error_code ec;
    auto st = std::filesystem::symlink_status(part_file_path(f.target), ec);
    if (!ec && std::filesystem::is_regular_file(st)) {
      auto held = std::filesystem::file_size(part_file_path(f.target), ec);
      if (!ec) size -= std::min(size, held);
    }
    need += size;
  }
  if (need == 0) return {};
  auto available = free ? free(game) : free_disk_space(game);
  if (!available) {
    // No reading: the writes themselves will tell.
    log_line("update: the free disk space could not be read: " + available.error().chain());
    return {};
  }
  if (*available < need) {
    const std::string needed = size_text(need), free_text = size_text(*available);
    return fail(Error(What::NotEnoughDiskSpace, {{"needed", needed, need}, {"free", free_text, *available}},
                      "Not enough disk space: the update needs " + needed + ", " + free_text + " is free"));
  }
  return {};
}

namespace {

// Receives the needed files, several at once, each body written and hashed on the writer's
// worker as it arrives; the finisher flushes and renames them, in manifest order, while
// later ones arrive. Errors keep manifest order: a file's failure is taken up only once every
// earlier file has been received and handed to the finisher, and an earlier file's failure
// in the finisher wins over it; nothing after the first failure is renamed.
Result<void> download_needed(HttpTransfers& net, const UpdateConfig& config, const std::string& base,
                             const Folder& game, const std::vector<const PlannedFile*>& needed,
                             const std::function<void(std::uint64_t)>& progress, std::vector<StagedFile>& staged) {
  // A settled body wakes the network loop, so it is handed on while transfers still run.
  BodyWriter writer(progress, [&net] { net.wake(); });
  DownloadFinisher finisher(DownloadFinisher::kFlushThreads, DownloadFinisher::kMaxHeld, /*stage=*/true);
  // Whatever was staged before a failure stays staged: a run on another address goes on
  // from there.
  struct Keep {
    DownloadFinisher& finisher;
    std::vector<StagedFile>& staged;
    ~Keep() {
      (void)finisher.wait();
      for (auto& f : finisher.take_staged()) staged.push_back(std::move(f));
    }
  } keep{finisher, staged};
  std::deque<PendingDownload> window;  // in manifest order
  std::unordered_map<HttpTransfers::Id, PendingDownload*> by_transfer;
  std::size_t next = 0;
  // On the way out, whatever is still on its way is dropped before the writer goes.
  auto stop = [&](Result<void> r) {
    for (auto& d : window) drop_download(d, net, writer);
    window.clear();
    return r;
  };
  auto earlier_or = [&](const Error& e) -> Result<void> {
    auto prior = finisher.wait();
    return stop(prior ? fail(e) : fail(prior.error()));
  };
  // The manifest check made every target, and every part file, a file of its own, so no
  // download waits for an earlier one. Every connection keeps a transfer going while the
  // writer catches up with the bodies that have arrived; a few dozen may wait for it.
  const std::size_t connections = std::max<std::size_t>(config.settings.connections, 1);
  constexpr std::size_t kMaxUnsettled = 64;
  for (;;) {
    while (by_transfer.size() < connections && window.size() < kMaxUnsettled && next < needed.size() &&
           !finisher.failed()) {
      const PlannedFile& f = *needed[next++];
      window.push_back(start_download(net, writer, base, f.entry, {game, f.relative}, config.settings.download));
      by_transfer[window.back().transfer] = &window.back();
    }
    // Settle the downloads at the front whose transfers have ended, waiting for the writer
    // only when no transfer is left to move along meanwhile.
    while (!window.empty() && window.front().reply && (by_transfer.empty() || writer.settled(window.front().body))) {
      auto received = settle_download(window.front(), writer);
      window.pop_front();
      if (!received) return earlier_or(received.error());
      if (!received->intact) {
        // Finished here, after the earlier files, so its flush error or damage is reported
        // in order and no further file is fetched.
        if (auto prior = finisher.wait(); !prior) return stop(fail(prior.error()));
        return stop(fail(finish_entry(std::move(*received)).error()));  // never succeeds: not intact
      }
      finisher.submit(std::move(*received));
    }
    if (window.empty()) {
      if (next < needed.size() && !finisher.failed()) continue;
      break;
    }
    if (by_transfer.empty()) continue;  // the front waits for the writer alone
    for (auto& ended : net.run()) {
      auto it = by_transfer.find(ended.id);
      if (it == by_transfer.end()) continue;
      end_transfer(*it->second, writer, std::move(ended.result));
      by_transfer.erase(it);
    }
  }
  return finisher.wait();
}

// Renames the staged files into place, in the order given, each folder opened anew (none
// is a link).
Result<void> switch_staged(const Folder& game, const std::vector<StagedFile>& staged) {
  std::optional<Folder> folder;
  std::filesystem::path folder_of;
  for (const auto& f : staged) {
    const auto parent = f.relative.parent_path();
    if (!folder || folder_of != parent) {
      auto opened = game.open(parent, /*create=*/false);
      if (!opened) return fail(opened.error());
      const std::string target = f.target.string();
      if (!*opened)
        return fail(Error(What::CouldNotReplace, {{"path", target}}, "could not replace " + target,
                          "its folder is gone"));
      folder = std::move(**opened);
      folder_of = parent;
    }
    const auto name = f.relative.filename();
    const std::string target = f.target.string();
    if (auto r = folder->replace(part_file_path(name), name,
                                 Error(What::CouldNotReplace, {{"path", target}}, "could not replace " + target));
        !r)
      return fail(r.error());
  }
  return {};
}

// Builds every needed file in its part file, checked, without renaming any: the chunked
// ones from chunks, the rest (and those a server will not serve by ranges) as whole blobs,
// each blob from the first address that serves it. `total` is set to the bytes that will
// travel before the first of them does. The staged files come back in manifest order.
Result<std::vector<StagedFile>> stage_needed(HttpTransfers& net, const UpdateConfig& config,
                                             const std::vector<std::string>& bases, const Folder& game,
                                             const UpdatePlan& plan, std::uint64_t& total,
                                             const std::function<void(std::uint64_t)>& progress) {
  std::vector<ChunkedFile> chunked;
  std::vector<const PlannedFile*> chunked_plan, blobs;
  for (const auto& f : plan.needed) {
    if (!f.entry.chunks.empty() && f.entry.size > 0) {
      chunked.push_back({&f.entry, f.relative, f.target});
      chunked_plan.push_back(&f);
    } else {
      blobs.push_back(&f);
    }
  }
  const ReleaseSources sources{bases, &config.settings.download, std::max<std::size_t>(config.settings.connections, 1)};
  const unsigned threads =
      config.settings.hash_threads ? config.settings.hash_threads
                                   : std::max(1u, std::min(kMaxHashThreads, std::thread::hardware_concurrency()));
  std::vector<StagedFile> staged;
  std::optional<ChunkBuild> build;
  if (!chunked.empty()) {
    build.emplace(net, sources, game, std::move(chunked), plan.stale, threads);
    auto travel = build->prepare();
    if (!travel) return fail(travel.error());
    total = *travel;
  }
  for (const auto* f : blobs) total += f->entry.size;
  if (build) {
    auto built = build->run(progress);
    if (!built) return fail(built.error());
    staged = std::move(built->staged);
    std::vector<const PlannedFile*> whole;
    for (std::size_t i : built->whole) {
      whole.push_back(chunked_plan[i]);
      total += chunked_plan[i]->entry.size;
    }
    if (!whole.empty()) {
      log_line("update: the release server does not serve byte ranges; " + std::to_string(whole.size()) +
               " files come as whole blobs");
      blobs.insert(blobs.end(), whole.begin(), whole.end());
      std::sort(blobs.begin(), blobs.end());  // manifest order: they point into plan.needed
    }
  }
  for (std::size_t b = 0; !blobs.empty(); ++b) {
    const std::size_t before = staged.size();
    auto r = download_needed(net, config, bases[b], game, blobs, progress, staged);
    if (r) break;
    // Not reached, or refused with an error status: the rest from the next address.
    if (r.error().kind != ErrorKind::Unreachable || b + 1 >= bases.size()) return fail(r.error());
    std::unordered_set<std::string> done;
    for (std::size_t i = before; i < staged.size(); ++i) done.insert(staged[i].path);
    std::erase_if(blobs, [&](const PlannedFile* f) { return done.contains(f->entry.path); });
  }
  // Manifest order, as the rename goes.
  std::unordered_map<std::string, std::size_t> order;
  for (std::size_t i = 0; i < plan.needed.size(); ++i) order.emplace(plan.needed[i].entry.path, i);
  std::sort(staged.begin(), staged.end(),
            [&](const StagedFile& a, const StagedFile& b) { return order.at(a.path) < order.at(b.path); });
  return staged;
}

}  // namespace

UpdateState run_update(const UpdateConfig& config, const UpdateChannel::Sender& sender, const Redraw& redraw) {
  auto finish = [&](UpdateState state) {
    sender.send(state);
    redraw();
    return state;
  };
  // The installed release while it is still whole: until the first rename of this run.
  std::optional<Manifest> playable;
  auto failed = [&](const Error& e) {
    log_failure(e);
    return finish(Failed{e, playable});
  };

  // The records are read while the manifest is on its way, and the game's files are hashed
  // while the launcher checks itself: an up-to-date check costs about its longest part.
  auto records = std::async(std::launch::async, [&] {
    return PlanInputs{read_installed(config.data_dir), read_installing(config.data_dir)};
  });
  // One set of connections for the run's every request.
  HttpTransfers net(config.settings.connections);
  auto fetched = fetch_release(net, config);
  if (!fetched) {
    const Error& why = fetched.error();
    if (auto installed = records.get().installed) {
      // The installed release stays playable, whatever kept the new one away; the log says what.
      const bool refused = why.kind == ErrorKind::Refused;
      if (why.kind != ErrorKind::Unreachable)
        log_line((refused ? "update refused: " : "update check failed: ") + why.chain() + "; version " +
                 installed->version + " stays");
      Ready offered{std::move(*installed), true};
      offered.release_refused = refused;
      return finish(std::move(offered));
    }
    return failed(why);
  }
  Manifest& manifest = fetched->manifest;

  // installed.json stays as it is until the new release is wholly in place: it names the
  // last release that was, which a start without the server offers to play, and it lists
  // the files a later run removes when its release drops them. What this run adds beyond
  // it is listed in installing.json before the first file is placed.
  const PlanInputs before = records.get();
  playable = before.installed;
  auto planned = std::async(std::launch::async, [&] {
    return plan_update(manifest, before, game_dir(config.data_dir), config.settings.hash_threads);
  });
  auto launcher = update_launcher(net, config.base_url, manifest, config.self, config.settings.download);
  auto plan = planned.get();
  if (!launcher) return failed(launcher.error());
  if (launcher->outcome == LauncherUpdateOutcome::Replaced) {
    if (auto r = config.self.restart(launcher->program, config.program_args); !r) {
      // A launcher that cannot start must not stay in place: no later release could
      // then reach this computer. The old one goes back, and a later run tries again.
      Error e = r.error();
      if (auto back = config.self.restore(launcher->program); !back)
        e.causes.push_back("the old launcher could not be put back: " + back.error().chain());
      return failed(e);
    }
    log_line(std::string("launcher updated itself from ") + KESTRUNE_VERSION + " to " + manifest.version);
    return finish(Restarting{});
  }
  if (!plan) return failed(plan.error());

  // Before anything is written, the game folder itself included.
  if (auto r = check_free_space(*plan, game_dir(config.data_dir), config.free_space); !r) return failed(r.error());

  std::optional<Folder> game;
  if (!plan->needed.empty() || !plan->mode_changes.empty() || !plan->stale.empty()) {
    auto root = Folder::open_root(game_dir(config.data_dir), "the game folder", /*create=*/!plan->needed.empty());
    if (!root) return failed(root.error());
    game = std::move(*root);
  }
  // The folder of one planned file, every folder on the way a real one; nothing when a
  // folder on the way is missing.
  auto folder_of = [&](const std::filesystem::path& relative) -> Result<std::optional<Folder>> {
    if (!game) return std::optional<Folder>();
    return game->open(relative.parent_path(), /*create=*/false);
  };

  if (!plan->needed.empty()) {
    std::vector<std::string> installing = before.installing;
    std::set<std::string> listed(installing.begin(), installing.end());
    for (const auto& f : plan->needed)
      if (listed.insert(f.entry.path).second) installing.push_back(f.entry.path);
    if (installing.size() != before.installing.size())
      if (auto r = write_installing(config.data_dir, installing); !r) return failed(r.error());
  }

  std::uint64_t done = 0;
  std::uint64_t total = 0;
  auto progress = [&](std::uint64_t block) {
    done += block;
    sender.send(Downloading{done, total});
    redraw();
  };
  if (!plan->needed.empty()) {
    auto staged = stage_needed(net, config, fetched->sources, *game, *plan, total, progress);
    if (!staged) return failed(staged.error());
    // Every file is built and checked: only now does the installed release change, in
    // manifest order, so a run that failed before this left it whole.
    playable.reset();
    if (auto r = switch_staged(*game, *staged); !r) return failed(r.error());
  }

  // A release that marks an unchanged file executable (or no longer) takes effect without
  // a download.
  for (const auto& f : plan->mode_changes) {
    auto folder = folder_of(f.relative);
    if (!folder) return failed(folder.error());
    if (!*folder) continue;
    const std::string target = f.target.string();
    if (auto r = (*folder)->set_executable(f.relative.filename(), f.entry.executable,
                                           Error(What::CouldNotSetMode, {{"path", target}},
                                                 "could not set the mode of " + target));
        !r)
      return failed(r.error());
  }

  // A file listed as being installed comes with its part file: a run killed before the
  // rename leaves one, and no later record would name it. The stale ones go with their
  // files; those of files the release keeps are leftovers once every file is in place.
  std::vector<std::filesystem::path> leftover_parts;
  for (const auto& path : before.installing)
    if (auto relative = resolve_entry_path(path, {}))
      if (std::find(plan->stale.begin(), plan->stale.end(), *relative) == plan->stale.end())
        leftover_parts.push_back(std::move(*relative));
  for (const auto& relative : plan->stale) {
    auto folder = folder_of(relative);
    if (!folder) return failed(folder.error());
    // A file, or a link itself; a folder is never a release file and stays with whoever
    // made it. A failed deletion is ignored.
    if (*folder) {
      (*folder)->remove_file(relative.filename());
      (*folder)->remove_file(part_file_path(relative.filename()));
    }
  }
  for (const auto& relative : leftover_parts) {
    auto folder = folder_of(relative);
    if (folder && *folder) (*folder)->remove_file(part_file_path(relative.filename()));
  }

  // A run that found everything in place, signature and all, leaves the records as they are.
  const bool recorded = plan->needed.empty() && before.installing.empty() && before.installed &&
                        *before.installed == manifest &&
                        read_file(installed_signature_path(config.data_dir)).value_or("") == fetched->signature;
  if (!recorded) {
    if (auto r = write_installed(config.data_dir, manifest, fetched->signature); !r) return failed(r.error());
    remove_installing(config.data_dir);
  }
  keep_uninstall_entry_in_step(config, manifest);
  return finish(Ready{std::move(manifest), false});
}

}  // namespace kestrune
