// Crash consistency: the update, and the writers of account.json and last_host.txt, run in a
// child process (kestrune-crash-probe) that is killed with SIGKILL at random moments. After
// every kill the files on disk must be whole, installed.json must name a release that was
// fully installed (and still is, unless installing.json says a run did not finish), every
// release file in the game folder must be named by one of the two records, and a new update
// run must bring the install to the published release and remove the other one's files.
// KESTRUNE_CRASH_KILLS sets the number of kills (default 200), KESTRUNE_CRASH_SEED the seed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "platform/files.h"
#include "platform/process.h"
#include "play/direct_play.h"
#include "session/account.h"
#include "session/records.h"
#include "publish/publish.h"
#include "support/folder_server.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"

namespace kestrune {
namespace {

#ifndef _WIN32

using namespace update_test;
using update_test::FolderServer;
using test::ScratchDir;
using Clock = std::chrono::steady_clock;

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::atoi(v);
}

std::filesystem::path probe_program() {
  auto self = running_program_path();
  return self ? self->parent_path() / "kestrune-crash-probe" : std::filesystem::path();
}

// Starts the probe with its output going to `log`.
pid_t start_probe(const std::vector<std::string>& args, const std::filesystem::path& log) {
  const std::string program = probe_program().string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // or the child would write out what this process has buffered
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the child; true when it ended on its own (not by our kill).
bool reap(pid_t pid, int* exit_code = nullptr) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Two releases that share some files unchanged, change others and each have files of their
// own (stale once the other is published). Sizes up to 96 KiB, from a fixed seed.
struct Releases {
  ReleaseFile launcher{"kestrune-launcher", "launcher program for the crash test", true};
  std::vector<ReleaseFile> files[2];
  Manifest manifest[2];
  std::string text[2];

  explicit Releases(ReleaseServer& server) {
    std::mt19937 rng(7);
    auto content = [&](std::size_t size) {
      std::string s(size, '\0');
      for (auto& c : s) c = static_cast<char>(rng());
      return s;
    };
    for (int i = 0; i < 6; ++i) {  // the same in both
      ReleaseFile f{"shared/s" + std::to_string(i) + ".pak", content(1 + rng() % 98'304)};
      files[0].push_back(f);
      files[1].push_back(f);
    }
    for (int i = 0; i < 6; ++i) {  // changed between the releases
      std::string path = i == 0 ? std::string("game.bin") : "data/c" + std::to_string(i) + ".pak";
      files[0].push_back({path, content(1 + rng() % 98'304), i == 0});
      files[1].push_back({path, content(1 + rng() % 98'304), i == 0});
    }
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 4; ++i)  // only in one release
        files[r].push_back({"only" + std::to_string(r) + "/u" + std::to_string(i) + ".pak", content(1 + rng() % 98'304)});
    for (int r = 0; r < 2; ++r) {
      // The game first: make_manifest names the first file as the game.
      std::vector<ReleaseFile> ordered = files[r];
      std::rotate(ordered.begin(), ordered.begin() + 6, ordered.begin() + 7);
      manifest[r] = make_manifest(r == 0 ? "1.0" : "2.0", ordered, launcher);
      text[r] = manifest_to_pretty_json(manifest[r]);
      for (const auto& f : files[r]) server.put_blob(f.content);
    }
  }
  void publish(ReleaseServer& server, int r) const { server.set_manifest("linux", text[r]); }
};

// What is wrong with the data directory after a kill, or empty.
std::string update_state_fault(const std::filesystem::path& data, const Releases& releases) {
  const auto game = game_dir(data);
  int named = -1;
  if (auto record = read_file(installed_record_path(data))) {
    for (int r = 0; r < 2; ++r)
      if (*record == releases.text[r]) named = r;
    if (named < 0) return "installed.json is neither release (" + std::to_string(record->size()) + " bytes)";
  }
  const std::vector<std::string> installing = read_installing(data);
  const bool unfinished = std::filesystem::exists(installing_record_path(data));
  std::set<std::string> listed(installing.begin(), installing.end());
  if (named >= 0) {
    for (const auto& e : releases.manifest[named].files) {
      listed.insert(e.path);
      if (!unfinished && !file_is_current(e, game / e.path))
        return "installed.json names " + releases.manifest[named].version + " but " + e.path +
               " is not current, and no run is recorded as unfinished";
    }
  }
  // No file half written, and none that a later run could not find again.
  for (int r = 0; r < 2; ++r) {
    for (const auto& f : releases.files[r]) {
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::symlink_status(game / f.path, ec))) continue;
      std::string content = read_all(game / f.path);
      bool whole = false;
      for (const auto& release : releases.files)
        for (const auto& g : release) whole = whole || (g.path == f.path && g.content == content);
      if (!whole) return f.path + " holds neither release's bytes (" + std::to_string(content.size()) + " bytes)";
      if (!listed.contains(f.path)) return f.path + " is in the game folder but neither record names it";
    }
  }
  return {};
}

// Kills update runs at random moments between the two releases, switching the one that is
// published (by `publish`) as it goes, and checks every state left and every run after.
void kill_at_random_moments(const char* what, Releases& releases, const std::string& base_url,
                            const std::function<void(int)>& publish_release, const std::filesystem::path& launcher,
                            const std::filesystem::path& scratch) {
  const int kills_wanted = std::max(1, env_number("KESTRUNE_CRASH_KILLS", 200) * 3 / 5);
  const unsigned seed = static_cast<unsigned>(env_number("KESTRUNE_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 rng(seed);

  const auto data = scratch / "data";
  const auto log = scratch / "probe.log";
  write_all(launcher, releases.launcher.content);
  std::filesystem::create_directories(data);
  const std::vector<std::string> args{"update", data.string(), base_url, launcher.string()};

  // One whole run from nothing sets the window the kills fall in.
  publish_release(0);
  auto t0 = Clock::now();
  int code = -1;
  ASSERT_TRUE(reap(start_probe(args, log), &code));
  ASSERT_EQ(code, 0) << read_all(log);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);

  int kills = 0, ended_first = 0, corrupt = 0, converged = 0, diverged = 0, round = 0;
  int published = 0;
  auto converge = [&] {
    int exit_code = -1;
    bool ended = reap(start_probe(args, log), &exit_code);
    auto fault = update_state_fault(data, releases);
    auto record = read_file(installed_record_path(data));
    if (std::filesystem::exists(installing_record_path(data))) fault += " installing.json is left;";
    for (const auto& f : releases.files[1 - published]) {
      bool listed_now = false;
      for (const auto& g : releases.files[published]) listed_now = listed_now || g.path == f.path;
      if (!listed_now && std::filesystem::exists(game_dir(data) / f.path)) fault += " " + f.path + " is left;";
    }
    bool ok = ended && exit_code == 0 && fault.empty() && record && *record == releases.text[published];
    (ok ? converged : diverged)++;
    EXPECT_TRUE(ok) << "round " << round << ", seed " << seed << ": " << fault << " " << read_all(log);
  };
  // The window narrows when runs end before their kill (a run with less to do, a loaded
  // machine) and widens again towards the whole run while kills land.
  long long window = whole.count() * 3 / 4 + 1;
  const auto give_up = Clock::now() + std::chrono::seconds(90) * std::max(1, kills_wanted / 120);
  while (kills < kills_wanted && round < kills_wanted * 6 && Clock::now() < give_up) {
    ++round;
    if (round % 2 == 1) {  // switch releases often, so most runs have work to be cut short
      published = 1 - published;
      publish_release(published);
    }
    pid_t pid = start_probe(args, log);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
    ::kill(pid, SIGKILL);
    if (reap(pid)) {
      ++ended_first;
      window = std::max(1000LL, window * 3 / 4);
    } else {
      ++kills;
      window = std::min(static_cast<long long>(whole.count()) + 1, window * 21 / 20 + 1);
    }
    if (auto fault = update_state_fault(data, releases); !fault.empty()) {
      ++corrupt;
      ADD_FAILURE() << "after kill " << kills << " (seed " << seed << "): " << fault;
    }
    if (round % 8 == 0) converge();
  }
  converge();
  std::printf("crash test, update from %s: %d kills, %d runs ended before their kill, %d states found corrupt, "
              "%d of %d converging runs complete (whole run %lld us, seed %u)\n",
              what, kills, ended_first, corrupt, converged, converged + diverged,
              static_cast<long long>(whole.count()), seed);
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(diverged, 0);
  EXPECT_GE(kills, kills_wanted / 2) << "runs should be cut short, not end before their kill";
}

TEST(CrashConsistency, UpdateKilledAtRandomMomentsAlwaysConverges) {
  ScratchDir dir;
  ReleaseServer server;
  Releases releases(server);
  kill_at_random_moments("blobs", releases, server.base_url(), [&](int r) { releases.publish(server, r); },
                         dir.path() / "app" / "kestrune-launcher", dir.path());
}

// The same releases published with chunks and packs: files are built from chunks already on
// disk and ranges of packs, and a part file killed half-built is kept where it is right.
TEST(CrashConsistency, ChunkedUpdateKilledAtRandomMomentsAlwaysConverges) {
  ScratchDir dir;
  ReleaseServer unused;
  Releases releases(unused);
  const auto out = dir.path() / "releases";
  const auto launcher = dir.path() / "app" / "kestrune-launcher";
  write_all(launcher, releases.launcher.content);
  std::string published[2];
  for (int r = 0; r < 2; ++r) {
    const auto src = dir.path() / ("src" + std::to_string(r));
    for (const auto& f : releases.files[r]) {
      write_all(src / f.path, f.content);
      std::filesystem::permissions(src / f.path, f.executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    }
    kestrune::publish::Options o;
    o.game_dir = src;
    o.game = "game.bin";
    o.launcher = launcher;
    o.version = r == 0 ? "1.0" : "2.0";
    o.platform = "linux";
    o.out = out;
    o.store.chunker = {1024, 4096, 16384};
    o.store.pack_target = 128 * 1024;
    auto summary = kestrune::publish::publish_release(o);
    ASSERT_TRUE(summary) << summary.error().chain();
    releases.manifest[r] = summary->manifest;
    releases.text[r] = manifest_to_pretty_json(summary->manifest);
    published[r] = read_all(out / "linux" / "manifest.json");
  }
  FolderServer server(out);
  kill_at_random_moments(
      "chunks", releases, server.base_url(),
      [&](int r) { ASSERT_TRUE(write_file_whole(out / "linux" / "manifest.json", published[r])); }, launcher,
      dir.path());
}

// A run killed in the middle of its second download, of a release that drops a file of the
// installed one: the old record stays, so a start without the server offers the old release,
// and the next complete run removes the dropped file and records the new release.
TEST(CrashConsistency, RunKilledMidDownloadKeepsTheOldReleaseForPlayAndForStaleRemoval) {
  ScratchDir dir;
  ReleaseServer server;
  const ReleaseFile launcher{"kestrune-launcher", "launcher program for the kill test", true};
  const std::vector<ReleaseFile> v1 = {{"game.bin", "game 1", true}, {"data/a.pak", "a 1"}, {"mods/old.dll", "plugin"}};
  const std::vector<ReleaseFile> v2 = {{"game.bin", "game 2", true}, {"data/a.pak", std::string(300'000, 'b')}};
  const Manifest m1 = make_manifest("1.0", v1, launcher);
  const Manifest m2 = make_manifest("2.0", v2, launcher);
  const auto data = dir.path() / "data";
  const auto game = game_dir(data);
  const auto program = dir.path() / "app" / "kestrune-launcher";
  const auto log = dir.path() / "probe.log";
  write_all(program, launcher.content);
  std::filesystem::create_directories(data);
  auto run = [&](const std::string& base) {
    int code = -1;
    EXPECT_TRUE(reap(start_probe({"update", data.string(), base, program.string()}, log), &code));
    return read_all(log);
  };

  update_test::publish(server, "linux", m1, v1, launcher);
  ASSERT_EQ(run(server.base_url()), "Ready 1.0\n");
  update_test::publish(server, "linux", m2, v2, launcher);
  server.set_fault(m2.files[1].sha256, Fault::StallMidBody);
  pid_t pid = start_probe({"update", data.string(), server.base_url(), program.string()}, log);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline &&
         !(std::filesystem::exists(game / "data/a.pak.part") && read_all(game / "game.bin.part") == "game 2"))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, SIGKILL);
  ASSERT_FALSE(reap(pid)) << "the run should still be waiting on its second download: " << read_all(log);
  // Every file waits in its part file until all are there: the installed release is whole.
  ASSERT_EQ(read_all(game / "game.bin"), "game 1");
  EXPECT_EQ(read_all(game / "mods/old.dll"), "plugin");
  EXPECT_EQ(read_all(installed_record_path(data)), manifest_to_pretty_json(m1));

  EXPECT_EQ(run("http://127.0.0.1:" + std::to_string(closed_port())), "Ready 1.0 without the server\n");

  server.set_fault(m2.files[1].sha256, Fault::None);
  EXPECT_EQ(run(server.base_url()), "Ready 2.0\n");
  EXPECT_FALSE(std::filesystem::exists(game / "mods/old.dll"));
  EXPECT_EQ(read_all(game / "data/a.pak"), v2[1].content);
  EXPECT_EQ(read_all(installed_record_path(data)), manifest_to_pretty_json(m2));
  EXPECT_FALSE(std::filesystem::exists(installing_record_path(data)));
}

// Files beside the target other than the target itself: temporary files left by a kill.
int leftovers(const std::filesystem::path& dir, const std::string& target_name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().filename() != target_name;
  return n;
}

TEST(CrashConsistency, WholeFileWritersKilledAtRandomMomentsLeaveOldOrNew) {
  const int kills_each = std::max(1, env_number("KESTRUNE_CRASH_KILLS", 200) / 5);
  const unsigned seed = static_cast<unsigned>(env_number("KESTRUNE_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 rng(seed);
  const Account accounts[2] = {{"Ann", std::string(40, 'a')}, {"Bartholomew", std::string(300, 'b')}};

  struct Writer {
    const char* mode;
    std::string file;
    std::vector<std::string> contents;  // what the file may hold
  } writers[] = {
      {"account", kAccountFileName, {encode_account(accounts[0]), encode_account(accounts[1])}},
      {"last-host", "last_host.txt", {"127.0.0.1:7777", "[::1]:40000"}},
  };
  for (const auto& w : writers) {
    ScratchDir dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    const auto target = data / w.file;
    ASSERT_TRUE(write_file_whole(target, w.contents[0]));
    int kills = 0, corrupt = 0, most_left = 0;
    for (int i = 0; i < kills_each; ++i) {
      pid_t pid = start_probe({w.mode, data.string()}, dir.path() / "probe.log");
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 40'000));
      ::kill(pid, SIGKILL);
      EXPECT_FALSE(reap(pid)) << read_all(dir.path() / "probe.log");
      ++kills;
      auto text = read_file(target);
      if (!text || (*text != w.contents[0] && *text != w.contents[1])) {
        ++corrupt;
        ADD_FAILURE() << w.file << " after kill " << kills << ": " << (text ? *text : text.error().message);
      }
      most_left = std::max(most_left, leftovers(data, w.file));
    }
    std::printf("crash test, %s: %d kills, %d states found corrupt, at most %d temporary files left beside it\n",
                w.file.c_str(), kills, corrupt, most_left);
    EXPECT_EQ(corrupt, 0);
    // The next writer clears what a killed one left, so no more than the last kill's remains.
    EXPECT_LE(most_left, 1) << w.file;
  }
}

#else

TEST(CrashConsistency, PosixOnly) { GTEST_SKIP() << "the crash test kills with SIGKILL"; }

#endif

}  // namespace
}  // namespace kestrune
