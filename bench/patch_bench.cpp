// Patching, resuming and repairing on loopback, every release served by nginx (HTTP/2 over
// TLS), for two flows side by side in every run:
//   whole files: the releases published without chunk lists (what every launcher fetched
//     before chunked releases), and
//   chunks: the same releases published with them (when kestrune-publish can).
// The releases (bench/patch_release.h): a 1 GiB game of pack files made of asset records
// and a patch of it (assets inserted, changed and removed in several packs, the executable
// rebuilt); one file of 512 MiB; one file of 1 GiB and a patch of it.
// Every run measures, for each flow: a fresh install of the game and the patch after it
// (seconds to Ready, bytes the server sent); a run killed (SIGKILL) at 90 % of the 512 MiB
// file, then a new run (the bytes both sent beyond what a fresh install of it sends); one flipped byte in the installed 512 MiB file
// (bytes sent to repair it); the peak resident memory while patching the 1 GiB file.
// Then the real launcher under the X server in DISPLAY installs the game (frames presented,
// CPU seconds) beside the windowless flow's CPU seconds for the same install.
// Its data lives in a folder of the system's temporary folder, removed at exit.
// Usage: patch_bench [--runs N] [--results FILE] [--work DIR]
// (child: patch_bench --run DATA BASE_URL LAUNCHER CA_FILE RESULT KILL_AT)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_flow.h"
#include "bench_process.h"
#include "bench_stats.h"
#include "patch_release.h"
#include "platform/process.h"
#include "support/nginx_server.h"
#include "update/update_flow.h"

namespace fs = std::filesystem;
using namespace kestrune;
using namespace kestrune::bench;

namespace {

constexpr double MiB = 1048576.0;

struct ToolOutput {
  int code = -1;
  std::string text;
};

ToolOutput run_tool(const std::string& cmd) {
  ToolOutput r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) r.text += buf;
  int status = p ? ::pclose(p) : -1;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A release store served by its own nginx, with every release published into it; one
// release at a time is the current one (its manifest in linux/manifest.json).
struct Store {
  std::string flow;  // "whole files" or "chunks"
  fs::path dir;
  std::optional<std::string> chunks_flag;  // the publish tool's --chunks value, when it has one
  std::map<std::string, std::string> manifests;
  std::unique_ptr<test::NginxServer> server;

  void publish(const fs::path& tool, const std::string& name, const fs::path& game, const fs::path& launcher) {
    std::string cmd = quote(tool.string()) + " --game-dir " + quote(game.string()) + " --game bin/game --launcher " +
                      quote(launcher.string()) + " --version " + quote(name) + " --platform linux --out " +
                      quote(dir.string());
    if (chunks_flag) cmd += " --chunks " + *chunks_flag;
    auto t0 = Clock::now();
    ToolOutput r = run_tool(cmd);
    if (r.code != 0) {
      std::fprintf(stderr, "kestrune-publish failed for %s (%s):\n%s", name.c_str(), flow.c_str(), r.text.c_str());
      std::exit(1);
    }
    std::printf("  published %s (%s) in %.1f s: %s", name.c_str(), flow.c_str(), seconds_since(t0), r.text.c_str());
    std::fflush(stdout);
    manifests[name] = read_text(dir / "linux" / "manifest.json");
  }
  void use(const std::string& name) {
    std::ofstream(dir / "linux" / "manifest.json", std::ios::binary | std::ios::trunc) << manifests.at(name);
  }
};

struct Step {
  WindowlessRun run;
  double bytes = 0;  // reply bodies the server sent meanwhile
};

// One run of the windowless flow in a child of its own against the store's current release.
Step windowless(const fs::path& self, Store& store, const fs::path& data, const fs::path& launcher,
                const fs::path& work, double kill_at = 0,
                test::NginxServer::Listener listener = test::NginxServer::Listener::Tls) {
  ::sync();
  const std::uint64_t before = store.server->body_bytes();
  Step s;
  s.run = run_windowless(self, data, store.server->url(listener), launcher, work, store.server->ca_file().string(),
                         kill_at);
  // The server logs a request when its reply ends; a killed client's replies end when the
  // server sees the connection go.
  std::this_thread::sleep_for(std::chrono::milliseconds(kill_at > 0 ? 300 : 20));
  s.bytes = static_cast<double>(store.server->body_bytes() - before);
  const int want = kill_at > 0 ? 128 + SIGKILL : 0;
  if (s.run.code != want) {
    std::fprintf(stderr, "the windowless flow (%s) ended with %d (see %s)\n", store.flow.c_str(), s.run.code,
                 (work / "windowless.log").c_str());
    std::exit(1);
  }
  return s;
}

struct Row {
  std::string measure, target;
  std::vector<double> per_run;
  int decimals = 2;
};

std::string row_text(const Row& r) {
  if (r.per_run.empty()) return "| " + r.measure + " | " + r.target + " | — | — | not measured |\n";
  return "| " + r.measure + " | " + r.target + " | " + fixed(min(r.per_run), r.decimals) + " | " +
         fixed(median(r.per_run), r.decimals) + " | " + joined(r.per_run, r.decimals) + " |\n";
}

void flip_byte(const fs::path& file, std::uint64_t at) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x20);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(&c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--run")
    return windowless_child(argv[2], argv[3], argv[4], argv[5], argv[6], std::atof(argv[7]));

  int runs = default_runs();
  std::string results_path;
  auto self = running_program_path();
  if (!self) return 1;
  const fs::path bench_dir = self->parent_path();
  fs::path work_root = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--results") results_path = argv[i + 1];
    else if (a == "--work") work_root = argv[i + 1];
  }
  const fs::path bin_dir = bench_dir.parent_path() / "bin";
  const fs::path launcher = bin_dir / "kestrune-launcher";
  const fs::path tool = bin_dir / "kestrune-publish";
  const fs::path frame_counter = bench_dir / "frame_counter.so";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "patch_bench: no DISPLAY; run it under xvfb-run (bench/patch_bench.sh does)\n");
    return 1;
  }
  if (!test::NginxServer::program()) {
    std::fprintf(stderr, "patch_bench: nginx and openssl are needed (scripts/setup installs them)\n");
    return 1;
  }
  const fs::path work = work_root / ("kestrune-patch-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  remove_at_exit(work);
  std::printf("patch bench: %d runs, %s; data in %s\n", runs, machine_load().c_str(), work.c_str());

  // The flows: whole files always; chunks when the publish tool writes them.
  const bool has_chunks = run_tool(quote(tool.string()) + " --help").text.find("--chunks") != std::string::npos;
  std::vector<Store> stores;
  stores.push_back({"whole files", work / "store-whole", has_chunks ? std::optional<std::string>("off") : std::nullopt});
  if (has_chunks) stores.push_back({"chunks", work / "store-chunks", std::string("on")});
  else std::printf("kestrune-publish writes no chunk lists yet: the whole-file flow alone is measured\n");

  // The releases.
  auto t0 = Clock::now();
  const GameVersion v1 = make_game(1024ull << 20, 12, 16ull << 20);
  const Patch patch = make_patch(v1, 5, 0.0125);
  const GameVersion one512 = make_single_file(512ull << 20, 77);
  const GameVersion one1g = make_single_file(1024ull << 20, 99);
  const Patch one1g_patch = make_patch(one1g, 1, 0.01);
  std::uint64_t game_bytes = 0, game_compressible = 0;
  for (const auto& pk : v1.packs)
    for (const auto& a : pk.assets) {
      game_bytes += record_size(a);
      if (a.compressible) game_compressible += record_size(a);
    }
  for (const auto& s : v1.code) game_bytes += s.size;
  const fs::path g1 = work / "game-v1", g2 = work / "game-v2";
  write_game(v1, g1);
  write_game(patch.after, g2, &v1, g1);
  std::printf("generated the game (%.1f MiB, %.0f %% of the pack bytes compressible) and its patch "
              "(%d assets inserted, %d changed, %d removed in %zu files; %.1f MiB new) in %.1f s\n",
              game_bytes / MiB, 100.0 * static_cast<double>(game_compressible) / static_cast<double>(game_bytes),
              patch.inserted, patch.changed, patch.removed, patch.changed_files.size(), patch.changed_bytes / MiB,
              seconds_since(t0));
  std::fflush(stdout);
  for (auto& st : stores) {
    fs::create_directories(st.dir);
    st.publish(tool, "v1", g1, launcher);
    st.publish(tool, "v2", g2, launcher);
  }
  fs::remove_all(g1);
  fs::remove_all(g2);
  const fs::path s1 = work / "one-512";
  write_game(one512, s1);
  for (auto& st : stores) st.publish(tool, "one-512", s1, launcher);
  fs::remove_all(s1);
  const fs::path l1 = work / "one-1g-v1", l2 = work / "one-1g-v2";
  write_game(one1g, l1);
  write_game(one1g_patch.after, l2);
  for (auto& st : stores) {
    st.publish(tool, "one-1g-v1", l1, launcher);
    st.publish(tool, "one-1g-v2", l2, launcher);
  }
  fs::remove_all(l1);
  fs::remove_all(l2);
  const std::uint64_t big_size = pack_size(one512.packs[0]);

  for (auto& st : stores) {
    st.server = std::make_unique<test::NginxServer>(test::NginxOptions{.root = st.dir});
    if (!st.server->ready()) {
      std::fprintf(stderr, "nginx did not start: %s\n", st.server->error().c_str());
      return 1;
    }
  }

  struct FlowRows {
    Row fresh_secs, fresh_mib, patch_secs, patch_mib, resume_share, repair_mib, patch_rss;
  };
  std::vector<FlowRows> rows;
  for (const auto& st : stores) {
    const std::string f = " (" + st.flow + ")";
    rows.push_back({{"fresh install of the game, start to Ready (s)" + f, ""},
                    {"fresh install of the game, bytes sent (MiB)" + f, "", {}, 1},
                    {"the patch, start to Ready (s)" + f, ""},
                    {"the patch, bytes sent (MiB)" + f, "", {}, 2},
                    {"killed at 90 % of the 512 MiB file, then a new run: bytes sent beyond a fresh install's, share of the file" + f,
                     st.flow == "chunks" ? "≤ 0.02" : "", {}, 3},
                    {"one flipped byte in the installed 512 MiB file: bytes sent to repair (MiB)" + f,
                     st.flow == "chunks" ? "≤ 1" : "", {}, 2},
                    {"peak resident memory patching the 1 GiB file (MiB)" + f, st.flow == "chunks" ? "≤ 64" : "", {}, 1}});
  }
  Row patch_bytes_ratio{"the patch's bytes sent, chunks / whole files", "≤ 0.05", {}, 4};
  Row patch_vs_changed{"the patch's bytes sent (chunks) / new bytes of the changed assets", "≤ 1.5", {}, 2};
  Row patch_time_ratio{"the patch's time to Ready, chunks / whole files", "≤ 0.25", {}, 3};
  Row fresh_time_ratio{"fresh install's time, chunks / whole files", "≤ 1.0", {}, 2};
  Row fresh_bytes_ratio{"fresh install's bytes sent (chunks) / the game's size", "< 1", {}, 3};
  Row fps{"frames per second, the launcher installing the game", "≤ 15", {}, 1};
  Row launcher_cpu{"the launcher's CPU seconds installing the game", "", {}, 1};
  Row windowless_cpu{"the windowless flow's CPU seconds, same install", "", {}, 1};
  Row cpu_ratio{"CPU seconds, the launcher / the windowless flow", "≤ 1.5", {}, 2};

  for (int run = 1; run <= runs; ++run) {
    std::vector<double> fresh_secs, patch_secs, patch_mib, fresh_mib;
    for (std::size_t i = 0; i < stores.size(); ++i) {
      Store& st = stores[i];
      FlowRows& r = rows[i];
      const fs::path data = work / "data";
      st.use("v1");
      Step fresh = windowless(*self, st, data, launcher, work);
      st.use("v2");
      Step patched = windowless(*self, st, data, launcher, work);
      fs::remove_all(data);

      // What a fresh install of the 512 MiB file sends is what the killed run and the next
      // one need between them; what they send beyond it is sent again.
      st.use("one-512");
      Step fresh512 = windowless(*self, st, data, launcher, work);
      fs::remove_all(data);
      Step killed = windowless(*self, st, data, launcher, work, 0.9);
      Step resumed = windowless(*self, st, data, launcher, work);
      flip_byte(game_dir(data) / one512.packs[0].path, big_size / 2 + 12345);
      Step repaired = windowless(*self, st, data, launcher, work);
      fs::remove_all(data);

      st.use("one-1g-v1");
      windowless(*self, st, data, launcher, work);
      st.use("one-1g-v2");
      Step big_patch = windowless(*self, st, data, launcher, work);
      fs::remove_all(data);

      r.fresh_secs.per_run.push_back(fresh.run.seconds);
      r.fresh_mib.per_run.push_back(fresh.bytes / MiB);
      r.patch_secs.per_run.push_back(patched.run.seconds);
      r.patch_mib.per_run.push_back(patched.bytes / MiB);
      r.resume_share.per_run.push_back((killed.bytes + resumed.bytes - fresh512.bytes) / static_cast<double>(big_size));
      r.repair_mib.per_run.push_back(repaired.bytes / MiB);
      r.patch_rss.per_run.push_back(big_patch.run.rss);
      fresh_secs.push_back(fresh.run.seconds);
      fresh_mib.push_back(fresh.bytes);
      patch_secs.push_back(patched.run.seconds);
      patch_mib.push_back(patched.bytes);
      std::printf(
          "run %d, %s: fresh install %.2f s (%.1f MiB sent), patch %.2f s (%.2f MiB sent); killed at 90 %% after "
          "%.1f MiB, the next run sent %.1f MiB (a fresh install %.1f MiB); repair sent %.2f MiB; patching 1 GiB peaked at %.1f MiB (%.2f s)\n",
          run, st.flow.c_str(), fresh.run.seconds, fresh.bytes / MiB, patched.run.seconds, patched.bytes / MiB,
          killed.bytes / MiB, resumed.bytes / MiB, fresh512.bytes / MiB, repaired.bytes / MiB, big_patch.run.rss, big_patch.run.seconds);
      std::fflush(stdout);
    }
    if (stores.size() == 2) {
      patch_bytes_ratio.per_run.push_back(patch_mib[1] / patch_mib[0]);
      patch_vs_changed.per_run.push_back(patch_mib[1] / static_cast<double>(patch.changed_bytes));
      patch_time_ratio.per_run.push_back(patch_secs[1] / patch_secs[0]);
      fresh_time_ratio.per_run.push_back(fresh_secs[1] / fresh_secs[0]);
      fresh_bytes_ratio.per_run.push_back(fresh_mib[1] / static_cast<double>(game_bytes));
    }

    // The window: the game's fresh install from the newest flow, over plain HTTP (the
    // launcher trusts the system's authorities only), beside the windowless flow's.
    Store& st = stores.back();
    st.use("v1");
    const std::string plain = st.server->url(test::NginxServer::Listener::Plain);
    ::sync();
    LauncherRun lr = launcher_install(launcher, frame_counter, plain, "http://127.0.0.1:9", work / "home");
    fs::remove_all(work / "home");
    Step w = windowless(*self, st, work / "data", launcher, work, 0, test::NginxServer::Listener::Plain);
    fs::remove_all(work / "data");
    fps.per_run.push_back(lr.frames / lr.seconds);
    launcher_cpu.per_run.push_back(lr.cpu);
    windowless_cpu.per_run.push_back(w.run.cpu);
    cpu_ratio.per_run.push_back(lr.cpu / w.run.cpu);
    std::printf("run %d, the launcher (%s): %.2f s, %d frames, %.1f CPU s; windowless %.2f s, %.1f CPU s\n", run,
                st.flow.c_str(), lr.seconds, lr.frames, lr.cpu, w.run.seconds, w.run.cpu);
    std::fflush(stdout);
  }

  std::string table = "### Patch, resume and repair: a " + fixed(game_bytes / MiB, 0) + " MiB game in " +
                      std::to_string(v1.packs.size()) + " pack files and an executable, served by nginx (" +
                      std::to_string(runs) + " runs, " + machine_load() + ")\n\n";
  table += "The patch inserts " + std::to_string(patch.inserted) + ", changes " + std::to_string(patch.changed) +
           " and removes " + std::to_string(patch.removed) + " assets in " +
           std::to_string(patch.changed_files.size() - 1) + " packs and rebuilds the executable: " +
           fixed(patch.changed_bytes / MiB, 1) + " MiB of new bytes (" +
           fixed(100.0 * static_cast<double>(patch.changed_bytes) / static_cast<double>(game_bytes), 2) +
           " % of the game). " + fixed(100.0 * static_cast<double>(game_compressible) / static_cast<double>(game_bytes), 0) +
           " % of the game's bytes compress.";
  if (!has_chunks) table += " The publish tool wrote no chunk lists: only the whole-file flow was measured.";
  table += "\n\n| Measure | Target | min | median | per run |\n|---|---|---|---|---|\n";
  for (const auto& r : rows)
    for (const Row* x : {&r.fresh_secs, &r.fresh_mib, &r.patch_secs, &r.patch_mib, &r.resume_share, &r.repair_mib,
                         &r.patch_rss})
      table += row_text(*x);
  if (has_chunks)
    for (const Row* x : {&patch_bytes_ratio, &patch_vs_changed, &patch_time_ratio, &fresh_time_ratio, &fresh_bytes_ratio})
      table += row_text(*x);
  for (const Row* x : {&fps, &launcher_cpu, &windowless_cpu, &cpu_ratio}) table += row_text(*x);
  std::printf("\n%s\n", table.c_str());
  if (!results_path.empty()) std::ofstream(results_path) << table << "\n";
  for (auto& st : stores) st.server.reset();
  return 0;
}
