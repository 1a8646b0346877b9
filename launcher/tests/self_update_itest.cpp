// The launcher's self-update with real processes: a windowless launcher stand-in is copied
// into a scratch folder, run against a loopback release server, and replaced there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "update/self_update.h"
#include "platform/process.h"
#include "programs/record_arguments.h"
#include "support/release_server.h"
#include "platform/self_replace.h"
#include "support/scratch_dir.h"
#include "update/update_flow.h"

namespace kestrune {
namespace {

using namespace update_test;
using test::ScratchDir;

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif

std::filesystem::path probe_program() {
  auto self = running_program_path();
  return self ? self->parent_path() / (std::string("kestrune-update-probe") + kExe) : std::filesystem::path();
}

// The replacement program: says it has started, as a launcher does, and records the
// arguments it was started with beside itself. On Windows that is the probe itself with
// the marker that makes it do so appended.
std::string new_launcher_bytes(const std::string& probe_bytes) {
#ifdef _WIN32
  return probe_bytes + kRecordArgumentsMarker;
#else
  (void)probe_bytes;
  return "#!/bin/sh\n: > \"$KESTRUNE_STARTED_SIGNAL\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
#endif
}

#ifdef _WIN32
std::string quote_arg(const std::string& s) { return "\"" + s + "\""; }  // no quotes inside
#else
std::string quote_arg(const std::string& s) { return "'" + s + "'"; }  // no quotes inside
#endif

struct Installation {
  ScratchDir dir;
  ReleaseServer server;
  std::filesystem::path launcher = dir.path() / "app" / (std::string("kestrune-launcher") + kExe);
  std::filesystem::path data = dir.path() / "data";
  std::string original;

  std::string new_launcher;

  Installation() {
    std::filesystem::create_directories(launcher.parent_path());
    std::filesystem::create_directories(data);
    std::filesystem::copy_file(probe_program(), launcher);
    original = read_all(launcher);
    new_launcher = new_launcher_bytes(original);
  }

  // Publishes a release whose launcher entry holds `launcher_bytes`.
  Manifest release(const std::string& launcher_bytes) {
    std::vector<ReleaseFile> files = {{"game.bin", "game bytes"}};
    ReleaseFile l{"kestrune-launcher", launcher_bytes, true};
    Manifest m = make_manifest("5.0", files, l);
    publish(server, std::string(kPlatformSegment), m, files, l);
    return m;
  }

  // Runs the copied launcher with `args` after --data-dir and returns what it printed.
  std::string run(const std::vector<std::string>& extra_args) {
    ::setenv("KESTRUNE_UPDATE_URL", (server.base_url() + "/").c_str(), 1);
    std::string cmd = quote_arg(launcher.string()) + " --data-dir " + quote_arg(data.string());
    for (const auto& a : extra_args) cmd += " " + quote_arg(a);
#ifdef _WIN32
    // cmd /c drops the outermost pair of quotes of a line that starts with one.
    cmd = "\"" + cmd + " 2>NUL\"";
    FILE* p = ::_popen(cmd.c_str(), "r");
#else
    cmd += " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
#endif
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
#ifdef _WIN32
    if (p) ::_pclose(p);
    std::erase(out, '\r');
#else
    if (p) ::pclose(p);
#endif
    ::unsetenv("KESTRUNE_UPDATE_URL");
    return out;
  }
};

// Waits (bounded) for a file to hold what the started program writes.
std::string wait_for_content(const std::filesystem::path& path, const std::string& expected) {
  std::string got;
  for (int i = 0; i < 500; ++i) {
    got = read_all(path);
    if (got == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

TEST(SelfUpdate, NewLauncherReplacesTheFileAndStartsWithTheSameArguments) {
  Installation inst;
  Manifest m = inst.release(inst.new_launcher);
  EXPECT_EQ(inst.run({"--shot", "3", "two words"}), "Restarting\n");
  EXPECT_EQ(read_all(inst.launcher), inst.new_launcher);
#ifndef _WIN32  // Windows keeps no mode bits
  struct stat st {};
  ASSERT_EQ(::stat(inst.launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_FALSE(std::filesystem::exists(launcher_download_path(inst.launcher)));
  EXPECT_FALSE(std::filesystem::exists(part_file_path(launcher_download_path(inst.launcher))));
  auto args_file = inst.launcher.string() + ".args";
  EXPECT_EQ(wait_for_content(args_file, "--data-dir\n" + inst.data.string() + "\n--shot\n3\ntwo words\n"),
            "--data-dir\n" + inst.data.string() + "\n--shot\n3\ntwo words\n");
  EXPECT_EQ(inst.server.hits("/blobs/" + m.launcher.sha256), 1);
  // The new launcher installs the game files of its own release; the old one did not.
  EXPECT_FALSE(std::filesystem::exists(game_dir(inst.data)));
}

TEST(SelfUpdate, MatchingLauncherIsNeitherFetchedNorRestarted) {
  Installation inst;
  Manifest m = inst.release(inst.original);
  EXPECT_EQ(inst.run({"--shot", "3"}), "Ready\n");
  EXPECT_EQ(inst.server.hits("/blobs/" + m.launcher.sha256), 0);
  EXPECT_EQ(read_all(inst.launcher), inst.original);
  EXPECT_FALSE(std::filesystem::exists(launcher_download_path(inst.launcher)));
  EXPECT_EQ(read_all(game_dir(inst.data) / "game.bin"), "game bytes");
}

TEST(SelfUpdate, DamagedDownloadLeavesTheRunningFileAsItWas) {
  Installation inst;
  Manifest m = inst.release(inst.new_launcher);
  inst.server.set_fault(m.launcher.sha256, Fault::MissingByte);
  EXPECT_EQ(inst.run({"--shot", "3"}), "Failed: kestrune-launcher arrived damaged; try again\n");
  EXPECT_EQ(read_all(inst.launcher), inst.original);
  EXPECT_FALSE(std::filesystem::exists(launcher_download_path(inst.launcher)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(inst.launcher.string() + ".args")) << "nothing was started";
  EXPECT_FALSE(std::filesystem::exists(game_dir(inst.data)));
}

// A published launcher with the right digest that cannot start here: the old program goes
// back in place, so this computer keeps a launcher that starts and can take a later release.
TEST(SelfUpdate, ANewLauncherThatDoesNotStartIsUndone) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a program for this system", "these bytes are no program at all\n"},
#ifndef _WIN32
      {"ends before it has started", "#!/bin/sh\nexit 3\n"},
#endif
  };
  for (const auto& c : cases) {
    Installation inst;
    inst.release(c.bytes);
    EXPECT_EQ(inst.run({"--shot", "3"}), "Failed: the new launcher did not start\n") << c.name;
    EXPECT_EQ(read_all(inst.launcher), inst.original) << c.name;
    EXPECT_FALSE(std::filesystem::exists(replaced_program_path(inst.launcher))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(launcher_download_path(inst.launcher))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(game_dir(inst.data))) << c.name;

    // The kept program still updates itself to a release that can start.
    inst.release(inst.new_launcher);
    EXPECT_EQ(inst.run({"--shot", "3"}), "Restarting\n") << c.name;
    EXPECT_EQ(read_all(inst.launcher), inst.new_launcher) << c.name;
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(SelfUpdate, RestartOfAMissingProgramIsReported) {
  ScratchDir dir;
  auto r = restart_launcher(dir.path() / "missing-launcher", {"--a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the new launcher did not start");
  EXPECT_FALSE(r.error().causes.empty());
}

#ifndef _WIN32
// A program that runs on without ever saying it has started is ended, and has not started.
TEST(SelfUpdate, ARestartThatNeverAnswersIsEnded) {
  test::ScratchDir dir;
  const auto program = dir.path() / "silent";
  update_test::write_all(program, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 30\n");
  ::chmod(program.c_str(), 0755);
  auto start = std::chrono::steady_clock::now();
  auto r = restart_launcher(program, {}, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the new launcher did not start");
  ASSERT_EQ(r.error().causes.size(), 1u);
  EXPECT_EQ(r.error().causes[0], "it did not answer within 300 ms");
  const std::string pid = update_test::read_all(dir.path() / "silent.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the silent program still runs";
}
#endif

}  // namespace
}  // namespace kestrune
