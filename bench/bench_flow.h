// The update flow as the benchmarks run it: the windowless flow in a child process (its
// time, peak memory and CPU seconds), and the real launcher installing under the X server
// in DISPLAY (its time, CPU seconds, peak memory and presented frames). Linux; one thread.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "update/update_flow.h"

namespace kestrune::bench {

// The flow against `base` for `data`. The launcher named is the built program itself, which
// every benchmark release carries: never replaced, never restarted.
inline UpdateConfig bench_config(const std::filesystem::path& data, const std::string& base,
                                 const std::filesystem::path& launcher, const std::string& ca_file = "") {
  UpdateConfig c;
  c.data_dir = data;
  c.base_url = base;
  c.settings.download.ca_file = ca_file;
  c.platform = "linux";
  c.self.running_program = [launcher] { return Result<std::filesystem::path>(launcher); };
  c.self.replace = [](const std::filesystem::path&, const std::filesystem::path&) -> Result<void> {
    return fail("no replacement in the benchmark");
  };
  c.self.restart = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
    return fail("no restart in the benchmark");
  };
  return c;
}

// A child's body: one run of the flow, its seconds, peak memory (MiB) and CPU seconds
// written to `result`; 0 when it ended Ready. With `kill_at` above 0 the child kills itself
// (SIGKILL) once that share of the download has arrived.
inline int windowless_child(const std::filesystem::path& data, const std::string& base,
                            const std::filesystem::path& launcher, const std::string& ca_file,
                            const std::filesystem::path& result, double kill_at = 0) {
  std::filesystem::create_directories(data);
  auto [tx, rx] = UpdateChannel::make();
  // The window takes the newest message every frame; so does this stand-in, or the queued
  // progress messages would count as the run's memory.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done) {
      while (auto m = rx.try_receive()) {
        const auto* d = std::get_if<Downloading>(&*m);
        if (d && kill_at > 0 && d->total > 0 &&
            static_cast<double>(d->done) >= kill_at * static_cast<double>(d->total))
          ::kill(::getpid(), SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_at > 0 ? 1 : 16));
    }
  });
  auto t0 = Clock::now();
  UpdateState last = run_update(bench_config(data, base, launcher, ca_file), tx, Redraw{});
  double secs = seconds_since(t0);
  done = true;
  drain.join();
  if (!std::holds_alternative<Ready>(last)) {
    std::fprintf(stderr, "the update failed: %s\n",
                 std::holds_alternative<Failed>(last) ? std::get<Failed>(last).error.chain().c_str() : "?");
    return 1;
  }
  std::ofstream(result) << secs << " " << peak_rss_mib() << " " << own_cpu_seconds() << "\n";
  return 0;
}

struct WindowlessRun {
  double seconds = 0, rss = 0, cpu = 0;
  int code = 0;  // the child's exit status
};

// `self` (a benchmark whose main hands "--run DATA BASE LAUNCHER CA RESULT KILL_AT" to
// windowless_child) run as that child; what it measured.
inline WindowlessRun run_windowless(const std::filesystem::path& self, const std::filesystem::path& data,
                                    const std::string& base, const std::filesystem::path& launcher,
                                    const std::filesystem::path& work, const std::string& ca_file = "",
                                    double kill_at = 0) {
  const std::filesystem::path result = work / "windowless-result";
  std::filesystem::remove(result);
  Child c = spawn({self.string(), "--run", data.string(), base, launcher.string(), ca_file, result.string(),
                   std::to_string(kill_at)},
                  {}, (work / "windowless.log").string());
  WindowlessRun r;
  r.code = c.wait();
  std::ifstream(result) >> r.seconds >> r.rss >> r.cpu;
  return r;
}

struct LauncherRun {
  double seconds = 0, cpu = 0, rss = 0;
  int frames = 0;
};

// The real launcher with a fresh data directory in `home`, from its start until
// installed.json exists; frames counted by frame_counter.so.
inline LauncherRun launcher_install(const std::filesystem::path& launcher, const std::filesystem::path& frame_counter,
                                    const std::string& update_url, const std::string& lobby_url,
                                    const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  const std::filesystem::path record = home / "data" / "kestrune" / "installed.json";
  const std::filesystem::path frames_log = home / "frames.log";
  Child c = spawn({launcher.string()},
                  {{"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"KESTRUNE_UPDATE_URL", update_url},
                   {"KESTRUNE_LOBBY_URL", lobby_url},
                   {"KESTRUNE_FRAME_LOG", frames_log.string()},
                   {"LD_PRELOAD", frame_counter.string()}},
                  (home / "launcher.log").string());
  running_children().push_back(&c);
  LauncherRun r;
  bool done = wait_for([&] { return std::filesystem::exists(record) || c.exited(); }, std::chrono::minutes(10),
                       std::chrono::microseconds(1000));
  r.seconds = seconds_since(c.started);
  r.cpu = c.pid > 0 ? cpu_seconds(c.pid) : 0;
  r.rss = c.pid > 0 ? peak_rss_mib(std::to_string(c.pid)) : 0;
  if (!done || !std::filesystem::exists(record)) {
    std::fprintf(stderr, "the launcher did not install (see %s)\n", (home / "launcher.log").c_str());
    std::exit(1);
  }
  c.stop();
  running_children().pop_back();
  r.frames = frames_between(frame_times(frames_log), 0, r.seconds);
  return r;
}

}  // namespace kestrune::bench
