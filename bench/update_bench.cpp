// Install and up-to-date check on loopback, against the dev lobby's release store, for two
// generated layouts: 1 GiB in 120 files (one of 512 MiB), and 10,000 files of 4 KiB.
// Every run measures, side by side:
//   the real launcher under the X server in DISPLAY, from its start until installed.json is
//     written, with the frames it presents and the CPU seconds it uses meanwhile;
//   the windowless flow (run_update in a child process, which also gives the install's peak
//     resident memory and CPU seconds), against the dev lobby's store, the same store served
//     by nginx (HTTP/2 over TLS), and by a server that leaves Nagle's algorithm on and
//     writes each reply's head and body apart (bench/nagle_server.py);
//   the reference: curl fetching every blob in one invocation, then openssl dgst -sha256
//     over the files, and the same with one flush of all the files (sync -f) between;
//   the up-to-date check (1 hashing thread and all) against openssl dgst over the installed
//     files.
// Peak memory is measured again with the largest file doubled.
// Usage: update_bench [--runs N] [--layouts big,small] [--results FILE] [--work DIR]
// (children: update_bench --run DATA BASE_URL LAUNCHER CA_FILE RESULT 0, and
// update_bench --check DATA BASE_URL LAUNCHER RESULT THREADS).
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_flow.h"
#include "bench_process.h"
#include "bench_release.h"
#include "bench_stats.h"
#include "platform/process.h"
#include "support/nginx_server.h"
#include "update/update_flow.h"

namespace fs = std::filesystem;
using namespace kestrune;
using namespace kestrune::bench;

namespace {


// Child mode: one up-to-date check; its time into RESULT_FILE.
int check_child(const fs::path& data, const std::string& base, const fs::path& launcher, const fs::path& result,
                unsigned threads);

struct Layout {
  std::string name;
  std::string title;
  std::vector<std::pair<int, std::uint64_t>> groups;  // count, size
  std::string install_target;
};

struct Release {
  Manifest manifest;
  std::uint64_t bytes = 0;
};

Release generate(const Layout& layout, const fs::path& store, const fs::path& launcher) {
  fs::create_directories(store / "blobs");
  Release r;
  r.manifest.version = "bench-" + layout.name;
  std::uint64_t seed = 1;
  int index = 0;
  for (auto [count, size] : layout.groups)
    for (int i = 0; i < count; ++i, ++index) {
      std::uint64_t sz = size + (size > 4096 ? 0 : static_cast<std::uint64_t>(i % 37) * 37);
      r.manifest.files.push_back(make_blob(store / "blobs",
                                           "data/g" + std::to_string(index % 97) + "/file" + std::to_string(index) + ".bin",
                                           sz, seed++));
      r.bytes += sz;
    }
  r.manifest.game = r.manifest.files.back().path;
  r.manifest.launcher = copy_blob(store / "blobs", "kestrune-launcher", launcher, true);
  write_manifest(store, r.manifest);
  return r;
}

// The windowless install in a child of its own; seconds, peak memory and CPU time.
WindowlessRun windowless_install(const fs::path& self, const fs::path& data, const std::string& base,
                                 const fs::path& launcher, const fs::path& work, const std::string& ca_file = "") {
  WindowlessRun r = run_windowless(self, data, base, launcher, work, ca_file);
  if (r.code != 0) {
    std::fprintf(stderr, "the windowless install failed (see %s)\n", (work / "windowless.log").c_str());
    std::exit(1);
  }
  return r;
}

double up_to_date_check(const fs::path& data, const std::string& base, const fs::path& launcher, unsigned threads) {
  UpdateConfig c = bench_config(data, base, launcher);
  c.settings.hash_threads = threads;
  auto [tx, rx] = UpdateChannel::make();
  auto t0 = Clock::now();
  UpdateState last = run_update(c, tx, Redraw{});
  double secs = seconds_since(t0);
  if (!std::holds_alternative<Ready>(last)) {
    std::fprintf(stderr, "up-to-date check failed\n");
    std::exit(1);
  }
  while (auto m = rx.try_receive())
    if (std::holds_alternative<Downloading>(*m)) {
      std::fprintf(stderr, "the up-to-date check downloaded something\n");
      std::exit(1);
    }
  return secs;
}

int check_child(const fs::path& data, const std::string& base, const fs::path& launcher, const fs::path& result,
                unsigned threads) {
  std::ofstream(result) << up_to_date_check(data, base, launcher, threads) << "\n";
  return 0;
}

// An up-to-date check in a child of its own, as a launcher starting up runs it; seconds.
double checked(const fs::path& self, const fs::path& data, const std::string& base, const fs::path& launcher,
               const fs::path& work, unsigned threads) {
  const fs::path result = work / "check-result";
  fs::remove(result);
  Child c = spawn({self.string(), "--check", data.string(), base, launcher.string(), result.string(),
                   std::to_string(threads)},
                  {}, (work / "check.log").string());
  if (c.wait() != 0) {
    std::fprintf(stderr, "the up-to-date check failed (see %s)\n", (work / "check.log").c_str());
    std::exit(1);
  }
  double secs = 0;
  std::ifstream(result) >> secs;
  return secs;
}

void write_list(const fs::path& list, const std::vector<fs::path>& files) {
  std::ofstream out(list);
  for (const auto& f : files) out << f.string() << "\n";
}

double timed_shell(const std::string& cmd) {
  auto t0 = Clock::now();
  if (shell(cmd) != 0) std::exit(1);
  return seconds_since(t0);
}

struct Row {
  std::string measure, target;
  std::vector<double> per_run;
  int decimals = 2;
};

std::string row_text(const Row& r) {
  return "| " + r.measure + " | " + r.target + " | " + fixed(min(r.per_run), r.decimals) + " | " +
         fixed(median(r.per_run), r.decimals) + " | " + joined(r.per_run, r.decimals) + " |\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--run")
    return windowless_child(argv[2], argv[3], argv[4], argv[5], argv[6], std::atof(argv[7]));
  if (argc == 7 && std::string(argv[1]) == "--check")
    return check_child(argv[2], argv[3], argv[4], argv[5], static_cast<unsigned>(std::atoi(argv[6])));

  int runs = default_runs();
  std::string layouts_arg = "big,small";
  std::string results_path;
  auto self = running_program_path();
  if (!self) return 1;
  const fs::path bench_dir = self->parent_path();
  fs::path work_root = bench_dir / "work";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--layouts") layouts_arg = argv[i + 1];
    else if (a == "--results") results_path = argv[i + 1];
    else if (a == "--work") work_root = argv[i + 1];
  }
  const fs::path bin_dir = bench_dir.parent_path() / "bin";
  const fs::path launcher = bin_dir / "kestrune-launcher";
  const fs::path frame_counter = bench_dir / "frame_counter.so";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "update_bench: no DISPLAY; run it under xvfb-run (bench/update_bench.sh does)\n");
    return 1;
  }
  const fs::path work = work_root / ("update-" + std::to_string(::getpid()));
  fs::create_directories(work);
  remove_at_exit(work);

  const std::vector<Layout> all = {
      {"big", "1 GiB in 120 files (largest 512 MiB)",
       {{1, 512ull << 20}, {12, 32ull << 20}, {30, 4ull << 20}, {40, 256ull << 10}, {37, 3000}},
       "fresh install / reference ≤ 0.8"},
      {"small", "10,000 files of 4 KiB", {{10000, 4096}}, "fresh install / reference ≤ 1.5"},
  };
  std::string md;
  std::printf("update bench: %d runs, %s\n", runs, machine_load().c_str());
  for (const auto& layout : all) {
    if (layouts_arg.find(layout.name) == std::string::npos) continue;
    const fs::path store = work / ("store-" + layout.name);
    auto t0 = Clock::now();
    Release rel = generate(layout, store, launcher);
    std::printf("== %s: %zu files, %.1f MiB (generated in %.1f s)\n", layout.title.c_str(), rel.manifest.files.size(),
                rel.bytes / 1048576.0, seconds_since(t0));
    std::fflush(stdout);
    DevLobbyProcess lobby = start_devlobby(bin_dir, store, work, false);
    running_children().push_back(&lobby.child);
    const std::string base = lobby.update_url();
    // The same store from a real web server (HTTP/2 over TLS), and from one that writes each
    // reply's head and body apart with Nagle's algorithm on, as Python's http.server does.
    test::NginxServer nginx({.root = store});
    if (!nginx.ready()) {
      std::fprintf(stderr, "nginx did not start: %s\n", nginx.error().c_str());
      return 1;
    }
    NagleServerProcess nagle = start_nagle_server(store, work);
    running_children().push_back(&nagle.child);
    NagleServerProcess nodelay = start_nagle_server(store, work, true);
    running_children().push_back(&nodelay.child);

    std::vector<fs::path> ref_files;
    for (std::size_t i = 0; i < rel.manifest.files.size(); ++i) ref_files.push_back(work / "ref" / std::to_string(i));
    {
      std::ofstream cfg(work / "curl.cfg");
      for (std::size_t i = 0; i < rel.manifest.files.size(); ++i)
        cfg << "url = \"" << base << "/blobs/" << rel.manifest.files[i].sha256 << "\"\noutput = \"" << ref_files[i].string()
            << "\"\n";
    }
    write_list(work / "ref.list", ref_files);

    Row launcher_ratio{"fresh install, the launcher / (curl + openssl)", layout.name == "big" ? "≤ 0.8" : "≤ 1.5"};
    Row launcher_flushed_ratio{"fresh install, the launcher / (curl + sync -f + openssl)", ""};
    Row windowless_ratio{"fresh install, windowless / (curl + openssl)", ""};
    Row windowless_flushed_ratio{"fresh install, windowless / (curl + sync -f + openssl)", ""};
    Row launcher_secs{"the launcher, start to installed.json (s)", ""};
    Row windowless_secs{"windowless install (s)", ""};
    Row nginx_secs{"windowless install from nginx, HTTP/2 over TLS (s)", ""};
    Row nagle_secs{"windowless install from a server with Nagle on, head and body apart (s)", ""};
    Row nodelay_secs{"the same server with TCP_NODELAY (s)", ""};
    Row nagle_ratio{"windowless install, that server with Nagle on / with TCP_NODELAY", "≤ 1.5"};
    Row curl_secs{"curl, every blob in one invocation (s)", ""};
    Row sync_secs{"sync -f after curl (s)", ""};
    Row dgst_secs{"openssl dgst -sha256 over the files (s)", ""};
    Row fps{"frames per second during the install (the launcher)", "≤ 15", {}, 1};
    Row cpu{"the launcher's CPU seconds during the install", "", {}, 1};
    Row windowless_cpu{"the windowless install's CPU seconds", "", {}, 1};
    Row cpu_ratio{"CPU seconds, the launcher / the windowless install", "≤ 1.5"};
    Row launcher_rss{"the launcher's peak resident memory (MiB)", "", {}, 0};
    Row rss{"windowless install peak resident memory (MiB)", "≤ 64", {}, 1};
    Row check1{"up-to-date check, 1 hashing thread / openssl dgst", ""};
    Row check_all{"up-to-date check, all hashing threads / openssl dgst", "≤ 0.6"};
    Row check_secs{"up-to-date check, all threads (s)", "", {}, 3};
    Row check_dgst{"openssl dgst over the installed files (s)", "", {}, 3};

    for (int run = 1; run <= runs; ++run) {
      // Each timed step starts with no other dirty data waiting for the disk.
      ::sync();
      fs::create_directories(work / "ref");
      double curl = timed_shell("curl -s --fail -K '" + (work / "curl.cfg").string() + "'");
      double flush = timed_shell("sync -f '" + (work / "ref").string() + "'");
      double dgst = timed_shell("xargs -d '\\n' -a '" + (work / "ref.list").string() + "' openssl dgst -sha256 > /dev/null");
      fs::remove_all(work / "ref");
      const double reference = curl + dgst, flushed = curl + flush + dgst;

      ::sync();
      const WindowlessRun w = windowless_install(*self, work / "data", base, launcher, work);
      const double wsecs = w.seconds, wrss = w.rss;
      fs::remove_all(work / "data");
      ::sync();
      const WindowlessRun wn =
          windowless_install(*self, work / "data", nginx.url(), launcher, work, nginx.ca_file().string());
      fs::remove_all(work / "data");
      ::sync();
      const WindowlessRun wp = windowless_install(*self, work / "data", nagle.url, launcher, work);
      fs::remove_all(work / "data");
      ::sync();
      const WindowlessRun wd = windowless_install(*self, work / "data", nodelay.url, launcher, work);
      fs::remove_all(work / "data");

      ::sync();
      LauncherRun lr = launcher_install(launcher, frame_counter, lobby.update_url(), lobby.lobby_url(), work / "home");
      fs::remove_all(work / "home");

      launcher_ratio.per_run.push_back(lr.seconds / reference);
      launcher_flushed_ratio.per_run.push_back(lr.seconds / flushed);
      windowless_ratio.per_run.push_back(wsecs / reference);
      windowless_flushed_ratio.per_run.push_back(wsecs / flushed);
      launcher_secs.per_run.push_back(lr.seconds);
      windowless_secs.per_run.push_back(wsecs);
      nginx_secs.per_run.push_back(wn.seconds);
      nagle_secs.per_run.push_back(wp.seconds);
      nodelay_secs.per_run.push_back(wd.seconds);
      nagle_ratio.per_run.push_back(wp.seconds / wd.seconds);
      windowless_cpu.per_run.push_back(w.cpu);
      cpu_ratio.per_run.push_back(lr.cpu / w.cpu);
      curl_secs.per_run.push_back(curl);
      sync_secs.per_run.push_back(flush);
      dgst_secs.per_run.push_back(dgst);
      fps.per_run.push_back(lr.frames / lr.seconds);
      cpu.per_run.push_back(lr.cpu);
      launcher_rss.per_run.push_back(lr.rss);
      rss.per_run.push_back(wrss);
      std::printf(
          "run %d: launcher %.2f s (%d frames, %.1f CPU s), windowless %.2f s (%.1f MiB, %.1f CPU s), from nginx "
          "%.2f s, from the Nagle-on server %.2f s (with TCP_NODELAY %.2f s); curl %.2f + sync -f %.2f + openssl %.2f s; ratios %.2f / %.2f "
          "(flushed %.2f / %.2f)\n",
          run, lr.seconds, lr.frames, lr.cpu, wsecs, wrss, w.cpu, wn.seconds, wp.seconds, wd.seconds, curl, flush, dgst,
          lr.seconds / reference, wsecs / reference, lr.seconds / flushed, wsecs / flushed);
      std::fflush(stdout);
    }

    // The up-to-date check over one installed copy.
    windowless_install(*self, work / "data", base, launcher, work);
    std::vector<fs::path> installed;
    for (const auto& e : rel.manifest.files) installed.push_back(game_dir(work / "data") / e.path);
    write_list(work / "installed.list", installed);
    for (int run = 1; run <= runs; ++run) {
      double dgst = timed_shell("xargs -d '\\n' -a '" + (work / "installed.list").string() +
                                "' openssl dgst -sha256 > /dev/null");
      double one = checked(*self, work / "data", base, launcher, work, 1);
      double all_threads = checked(*self, work / "data", base, launcher, work, 0);
      check1.per_run.push_back(one / dgst);
      check_all.per_run.push_back(all_threads / dgst);
      check_secs.per_run.push_back(all_threads);
      check_dgst.per_run.push_back(dgst);
      std::printf("check run %d: 1 thread %.3f s, all %.3f s, openssl dgst %.3f s; ratios %.2f and %.2f\n", run, one,
                  all_threads, dgst, one / dgst, all_threads / dgst);
      std::fflush(stdout);
    }
    fs::remove_all(work / "data");

    std::vector<Row> rows = {launcher_ratio, launcher_flushed_ratio, windowless_ratio, windowless_flushed_ratio,
                             launcher_secs,  windowless_secs,        nginx_secs,       nagle_secs,
                             nodelay_secs,   nagle_ratio,            curl_secs,        sync_secs,
                             dgst_secs,      fps,                    cpu,              windowless_cpu,
                             cpu_ratio,      launcher_rss,           rss};
    if (layout.name == "big") {
      // The largest file doubled: the install's peak memory must not follow the file size.
      Manifest doubled = rel.manifest;
      fs::remove(store / "blobs" / doubled.files[0].sha256);
      doubled.files[0] = make_blob(store / "blobs", doubled.files[0].path, 1024ull << 20, 999);
      write_manifest(store, doubled);
      Row big_rss{"windowless install peak resident memory, largest file 1024 MiB (MiB)", "≤ 64", {}, 1};
      for (int run = 1; run <= std::min(runs, 2); ++run) {
        ::sync();
        const WindowlessRun big = windowless_install(*self, work / "data", base, launcher, work);
        const double secs = big.seconds, mib = big.rss;
        fs::remove_all(work / "data");
        big_rss.per_run.push_back(mib);
        std::printf("largest file doubled, run %d: install %.2f s, peak %.1f MiB\n", run, secs, mib);
      }
      rows.push_back(big_rss);
    }
    rows.push_back(check1);
    rows.push_back(check_all);
    rows.push_back(check_secs);
    rows.push_back(check_dgst);

    nodelay.child.stop();
    running_children().pop_back();
    nagle.child.stop();
    running_children().pop_back();
    lobby.child.stop();
    running_children().pop_back();
    fs::remove_all(store);

    std::string table = "### Install and check: " + layout.title + " (" + std::to_string(runs) + " runs, " +
                        machine_load() + ")\n\n| Measure | Target | min | median | per run |\n|---|---|---|---|---|\n";
    for (const auto& r : rows) table += row_text(r);
    std::printf("\n%s\n", table.c_str());
    md += table + "\n";
  }
  if (!results_path.empty()) std::ofstream(results_path) << md;
  return 0;
}
