// Frames the launcher presents, under the X server in DISPLAY, against the dev lobby:
//   in 5 s of each idle state: the update failed, ready and signed out, ready without the
//     release server, signed in, and signed in with the lobby lost;
//   per second while it downloads a 256 MiB release;
//   the time from its start to its first presented frame, against bare_window (an SDL2 +
//     OpenGL + ImGui window of the same size presenting one frame).
// Frames are counted by frame_counter.so, preloaded. Usage: frame_bench [RUNS] [RESULTS_MD]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_release.h"
#include "bench_stats.h"
#include "platform/process.h"
#include "session/account.h"
#include "session/lobby_client.h"

namespace fs = std::filesystem;
using namespace kestrune;
using namespace kestrune::bench;
using namespace std::chrono_literals;

namespace {

constexpr double kIdleWindow = 5.0;          // seconds counted in each idle state
const std::string kClosed = "http://127.0.0.1:9";  // nothing listens there


struct Paths {
  fs::path bin, bench, launcher, frame_counter;
};

// The launcher with its data in `home`, its presented frames logged to home/frames-N.log.
struct Launcher {
  Child child;
  fs::path log;
  std::vector<double> frames() const { return frame_times(log); }
  double now() const { return seconds_since(child.started); }
};

Launcher start_launcher(const Paths& p, const fs::path& home, const std::string& update_url,
                        const std::string& lobby_url, const std::string& tag) {
  fs::create_directories(home / "data" / "kestrune");
  Launcher l;
  l.log = home / ("frames-" + tag + ".log");
  fs::remove(l.log);
  l.child = spawn({p.launcher.string()},
                  {{"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"KESTRUNE_UPDATE_URL", update_url},
                   {"KESTRUNE_LOBBY_URL", lobby_url},
                   {"KESTRUNE_FRAME_LOG", l.log.string()},
                   {"LD_PRELOAD", p.frame_counter.string()}},
                  (home / "launcher.log").string());
  return l;
}

void settle(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Frames presented in the next kIdleWindow seconds.
int idle_frames(const Launcher& l) {
  const double from = l.now();
  settle(kIdleWindow);
  return frames_between(l.frames(), from, from + kIdleWindow);
}

fs::path record_of(const fs::path& home) { return home / "data" / "kestrune" / "installed.json"; }

double first_frame(const fs::path& log) {
  auto t = frame_times(log);
  return t.empty() ? -1 : t.front();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : default_runs();
  const std::string results_path = argc > 2 ? argv[2] : "";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "frame_bench: no DISPLAY; run it under xvfb-run (bench/frame_bench.sh does)\n");
    return 1;
  }
  auto self = running_program_path();
  if (!self) return 1;
  Paths p;
  p.bench = self->parent_path();
  p.bin = p.bench.parent_path() / "bin";
  p.launcher = p.bin / "kestrune-launcher";
  p.frame_counter = p.bench / "frame_counter.so";
  const fs::path work = p.bench / "work" / ("frames-" + std::to_string(::getpid()));
  fs::create_directories(work);
  remove_at_exit(work);

  // Two releases: a small one for the idle states, one of 256 MiB for the download.
  auto release = [&](const std::string& name, std::uint64_t size) {
    const fs::path store = work / name;
    fs::create_directories(store / "blobs");
    Manifest m;
    m.version = name;
    m.files.push_back(make_blob(store / "blobs", "game.bin", size, 7));
    m.files.back().executable = true;
    m.game = "game.bin";
    m.launcher = copy_blob(store / "blobs", "kestrune-launcher", p.launcher, true);
    write_manifest(store, m);
    return store;
  };
  const fs::path small_store = release("small", 4096);
  const fs::path big_store = release("big", 256ull << 20);

  std::printf("frame bench: %d runs, %s\n", runs, machine_load().c_str());
  std::vector<double> failed, ready, offline, signed_in, lost, download_fps, start_launcher_s, start_bare_s;
  for (int run = 1; run <= runs; ++run) {
    const fs::path home = work / ("home-" + std::to_string(run));

    // Start-up to the first frame, the update failing at once, then its idle state.
    {
      Launcher l = start_launcher(p, home / "failed", kClosed, kClosed, "failed");
      running_children().push_back(&l.child);
      settle(1.5);
      failed.push_back(idle_frames(l));
      l.child.stop();
      running_children().pop_back();
      start_launcher_s.push_back(first_frame(l.log));
    }
    {
      const fs::path log = home / "bare.log";
      fs::create_directories(home);
      Child bare = spawn({(p.bench / "bare_window").string()},
                         {{"KESTRUNE_FRAME_LOG", log.string()}, {"LD_PRELOAD", p.frame_counter.string()}});
      bare.wait();
      start_bare_s.push_back(first_frame(log));
    }

    DevLobbyProcess lobby = start_devlobby(p.bin, small_store, work, true);
    running_children().push_back(&lobby.child);
    {
      Launcher l = start_launcher(p, home / "ready", lobby.update_url(), lobby.lobby_url(), "ready");
      running_children().push_back(&l.child);
      wait_for([&] { return fs::exists(record_of(home / "ready")); }, 60s);
      settle(1.0);
      ready.push_back(idle_frames(l));
      l.child.stop();
      running_children().pop_back();
    }
    {
      Launcher l = start_launcher(p, home / "ready", kClosed, lobby.lobby_url(), "offline");
      running_children().push_back(&l.child);
      settle(1.5);
      offline.push_back(idle_frames(l));
      l.child.stop();
      running_children().pop_back();
    }
    {
      // Signed in through the lobby as the launcher would be, and remembered.
      LobbyClient client(lobby.lobby_url());
      auto session = client.sign_in("ada", "kestrune-demo");
      if (!session || !save_account(home / "ready" / "data" / "kestrune", *session)) {
        std::fprintf(stderr, "frame_bench: could not sign in to the dev lobby\n");
        return 1;
      }
      Launcher l = start_launcher(p, home / "ready", lobby.update_url(), lobby.lobby_url(), "signed-in");
      running_children().push_back(&l.child);
      settle(2.5);
      signed_in.push_back(idle_frames(l));
      // The lobby goes away under it: the loss is drawn once, the retries draw nothing.
      lobby.child.stop();
      settle(1.5);
      lost.push_back(idle_frames(l));
      l.child.stop();
      running_children().pop_back();
    }
    running_children().pop_back();  // the lobby, stopped above

    {
      DevLobbyProcess big = start_devlobby(p.bin, big_store, work, false);
      running_children().push_back(&big.child);
      Launcher l = start_launcher(p, home / "download", big.update_url(), big.lobby_url(), "download");
      running_children().push_back(&l.child);
      // From the first progress to the record: the download, hashing and flushing.
      wait_for([&] { return fs::exists(record_of(home / "download")); }, 120s, 1000us);
      const double end = l.now();
      const auto t = l.frames();
      l.child.stop();
      running_children().pop_back();
      big.child.stop();
      running_children().pop_back();
      // The window's first frames come before the download starts; count from 0.5 s on.
      const double from = 0.5;
      download_fps.push_back(end > from ? frames_between(t, from, end) / (end - from) : 0);
    }
    fs::remove_all(home);
    std::printf("run %d: idle frames in 5 s: failed %.0f, ready %.0f, offline %.0f, signed in %.0f, lobby lost %.0f; "
                "%.1f frames/s downloading; first frame %.3f s (bare window %.3f s)\n",
                run, failed.back(), ready.back(), offline.back(), signed_in.back(), lost.back(), download_fps.back(),
                start_launcher_s.back(), start_bare_s.back());
    std::fflush(stdout);
  }

  std::vector<double> start_ratio;
  for (std::size_t i = 0; i < start_launcher_s.size(); ++i)
    start_ratio.push_back(start_bare_s[i] > 0 ? start_launcher_s[i] / start_bare_s[i] : 0);
  Table t({"Measure", "Target", "min", "median", "per run"});
  auto row = [&](const std::string& name, const std::string& target, const std::vector<double>& v, int decimals) {
    t.row({name, target, fixed(min(v), decimals), fixed(median(v), decimals), joined(v, decimals)});
  };
  row("frames in 5 s idle: update failed, nothing installed", "0", failed, 0);
  row("frames in 5 s idle: ready, signed out", "0", ready, 0);
  row("frames in 5 s idle: ready without the release server", "0", offline, 0);
  row("frames in 5 s idle: signed in", "0", signed_in, 0);
  row("frames in 5 s idle: signed in, lobby lost", "0", lost, 0);
  row("frames per second while downloading 256 MiB", "≤ 15", download_fps, 1);
  row("start to first frame, the launcher (s)", "", start_launcher_s, 3);
  row("start to first frame, bare SDL2 + ImGui window (s)", "", start_bare_s, 3);
  row("start to first frame, launcher / bare window", "", start_ratio, 2);
  std::printf("\n%s", t.markdown().c_str());
  if (!results_path.empty()) {
    std::ofstream(results_path) << "### Frames (" << runs << " runs, " << machine_load() << ")\n\n" << t.markdown();
  }
  return 0;
}
