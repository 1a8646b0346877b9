// The platform layer's files, digest and data directory, on whichever system this runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/launch_settings.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "support/fake_environment.h"
#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

class TempDir : public ::testing::Test {
 protected:
  test::ScratchDir scratch{"kestrune-platform"};
  const fs::path& dir = scratch.path();
};

std::vector<fs::path> entries(const fs::path& d) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename());
  return out;
}

}  // namespace

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input.data(), c.input.size()), c.hex) << c.input.size();
}

TEST(Sha256, StreamingEqualsOneShotAndStartsOver) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  Sha256 h;
  for (char ch : text) h.update(&ch, 1);
  EXPECT_EQ(h.hex_digest(), "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  // After a digest the object hashes from scratch.
  h.update("abc", 3);
  EXPECT_EQ(h.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 moved = std::move(h);
  EXPECT_EQ(moved.hex_digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

using Files = TempDir;

TEST_F(Files, WriteWholeCreatesAndReplacesLeavingNoTemporaries) {
  fs::path target = dir / "record.json";
  std::string big(3 * 65536 + 17, 'x');
  big[100] = '\0';  // binary content survives
  ASSERT_TRUE(write_file_whole(target, "first"));
  ASSERT_TRUE(write_file_whole(target, big));
  auto back = read_file(target);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, big);
  EXPECT_EQ(entries(dir), std::vector<fs::path>{"record.json"});
}

TEST_F(Files, ReplacesAFileThatAReaderHoldsOpenForAMoment) {
  fs::path target = dir / "held";
  ASSERT_TRUE(write_file_whole(target, "old"));
#ifdef _WIN32
  // A reader (or a virus scanner) that lets go after a moment must not make the write fail.
  HANDLE h = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread reader([h] {
    Sleep(150);
    CloseHandle(h);
  });
#else
  std::ifstream held(target);  // POSIX renames over open files at once
  ASSERT_TRUE(held.is_open());
#endif
  auto w = write_file_whole(target, "new");
#ifdef _WIN32
  reader.join();
#endif
  ASSERT_TRUE(w) << w.error().chain();
  EXPECT_EQ(read_file(target).value_or(""), "new");
}

TEST_F(Files, FailuresCarryTheSystemsTextAndLeaveNothingBehind) {
  auto missing = read_file(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
  EXPECT_NE(missing.error().message.back(), '\n');

  auto w = write_file_whole(dir / "no-such-dir" / "file", "x");
  ASSERT_FALSE(w);
  EXPECT_FALSE(w.error().message.empty());

  // The target is a directory: the rename fails and the temporary file goes.
  fs::create_directories(dir / "taken");
  fs::create_directories(dir / "taken" / "inner");
  ASSERT_FALSE(write_file_whole(dir / "taken", "x"));
  for (const auto& name : entries(dir)) EXPECT_EQ(name, "taken");
}

TEST_F(Files, NonAsciiPathsRoundTrip) {
  const std::string utf8 = "Spieler \xc3\xa9\xc3\xa8 \xe6\x97\xa5\xe6\x9c\xac";
  fs::path name = path_from_utf8(utf8);
  EXPECT_EQ(name, fs::path(u8"Spieler \u00e9\u00e8 \u65e5\u672c"));
  EXPECT_EQ(name.string(), utf8);  // and back, as messages show it
  fs::path target = dir / name;
  ASSERT_TRUE(write_file_whole(target, "ok"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(read_file(target).value_or(""), "ok");
  EXPECT_EQ(entries(dir), std::vector<fs::path>{name});
}

TEST(EntryPaths, NonAsciiComponentsAreReadAsUtf8) {
  // On Windows a plain std::string would be read in the ANSI code page.
  auto p = resolve_entry_path("donn\xc3\xa9" "es/\xe6\x97\xa5\xe6\x9c\xac.pak", "base");
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_EQ(*p, fs::path("base") / fs::path(u8"donn\u00e9es") / fs::path(u8"\u65e5\u672c.pak"));
}

TEST_F(Files, ConcurrentWritersEachLeaveAWholeFile) {
  fs::path target = dir / "contended";
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n) (void)write_file_whole(target, std::string(4096, char('a' + i)));
    });
  for (auto& t : writers) t.join();
  auto back = read_file(target);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 4096u);
  EXPECT_EQ(back->find_first_not_of(back->front()), std::string::npos);
  EXPECT_EQ(entries(dir).size(), 1u);
}

// Every setting from one injected environment and command line: set, unset, set but
// empty, not valid Unicode, trailing "/".
TEST(LaunchSettings, ReadOnceFromTheEnvironmentAndTheCommandLine) {
  const LaunchDefaults defaults{"https://lobby.default/k//", "https://releases.default/r/"};
  const std::string lobby_default = "https://lobby.default/k", update_default = "https://releases.default/r";
  using Vars = std::map<std::string, std::string, std::less<>>;
  using Words = std::vector<std::string>;
  struct Case {
    const char* name;
    Vars vars;
    std::string lobby, update;
    Words game_args;
  } cases[] = {
      {"unset", {}, lobby_default, update_default, {}},
      {"set",
       {{"KESTRUNE_LOBBY_URL", "http://127.0.0.1:9/k"}, {"KESTRUNE_UPDATE_URL", "http://h/a"},
        {"KESTRUNE_GAME_ARGS", "--fast"}},
       "http://127.0.0.1:9/k", "http://h/a", {"--fast"}},
      {"trailing //", {{"KESTRUNE_LOBBY_URL", "http://127.0.0.1:9/k//"}, {"KESTRUNE_UPDATE_URL", "http://h/a///"}},
       "http://127.0.0.1:9/k", "http://h/a", {}},
      {"only slashes", {{"KESTRUNE_LOBBY_URL", "///"}, {"KESTRUNE_UPDATE_URL", "/"}}, "", "", {}},
      {"set but empty", {{"KESTRUNE_LOBBY_URL", ""}, {"KESTRUNE_UPDATE_URL", ""}, {"KESTRUNE_GAME_ARGS", ""}}, "", "", {}},
      // Not valid Unicode: the address falls back to the default, the words add nothing.
      {"not valid Unicode",
       {{"KESTRUNE_LOBBY_URL", "http://127.0.0.1:9/\xff"}, {"KESTRUNE_UPDATE_URL", "http://127.0.0.1/\xc0\xaf"},
        {"KESTRUNE_GAME_ARGS", "--fast \xff--x"}},
       lobby_default, update_default, {}},
      // The game's words: split at runs of Unicode white space, quotes not interpreted.
      {"words around white space", {{"KESTRUNE_GAME_ARGS", "   --fast  \t \u3000--windowed\u3000  "}}, lobby_default,
       update_default, {"--fast", "--windowed"}},
      {"other Unicode spaces", {{"KESTRUNE_GAME_ARGS", "a\u00a0b\u2028c\u205fd\u0085e"}}, lobby_default,
       update_default, {"a", "b", "c", "d", "e"}},
      {"quotes kept", {{"KESTRUNE_GAME_ARGS", "\"two words\""}}, lobby_default, update_default, {"\"two", "words\""}},
      {"only white space", {{"KESTRUNE_GAME_ARGS", " \t\n "}}, lobby_default, update_default, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LaunchSettings s = read_launch_settings(test::fake_environment(c.vars), {}, defaults);
    EXPECT_EQ(s.lobby_url, c.lobby);
    EXPECT_EQ(s.update_url, c.update);
    EXPECT_EQ(s.game_args, c.game_args);
    EXPECT_FALSE(s.shot);
    EXPECT_TRUE(s.program_args.empty());
  }

  // Nothing set: the build's deployment addresses.
  const LaunchSettings built = read_launch_settings(test::fake_environment(), {});
  EXPECT_EQ(built.lobby_url, without_trailing_slashes(KESTRUNE_DEFAULT_LOBBY_URL));
  EXPECT_EQ(built.update_url, KESTRUNE_DEFAULT_UPDATE_URL);
  EXPECT_TRUE(built.update_url.ends_with("/kestrune/releases")) << built.update_url;

  // The command line is kept whole (a new launcher gets it again) and its --shot is read.
  const Words args{"--x", "--shot", "2", "s.png"};
  const LaunchSettings shot = read_launch_settings(test::fake_environment(), args, defaults);
  EXPECT_EQ(shot.program_args, args);
  ASSERT_TRUE(shot.shot);
  EXPECT_EQ(shot.shot->delay, std::chrono::seconds(2));
  EXPECT_EQ(shot.shot->path, fs::path("s.png"));

  // The scale: taken when it is a number from 1 to 4, else refused with the reason.
  EXPECT_FALSE(built.scale);
  EXPECT_TRUE(built.scale_refused.empty());
  const LaunchSettings scaled = read_launch_settings(test::fake_environment({{"KESTRUNE_SCALE", "1.5"}}), {}, defaults);
  EXPECT_EQ(scaled.scale, 1.5f);
  EXPECT_TRUE(scaled.scale_refused.empty());
  const LaunchSettings refused = read_launch_settings(test::fake_environment({{"KESTRUNE_SCALE", "200%"}}), {}, defaults);
  EXPECT_FALSE(refused.scale);
  EXPECT_EQ(refused.scale_refused, "KESTRUNE_SCALE is not a number from 1 to 4");
}

TEST(LaunchSettings, ScaleIsANumberFromOneToFour) {
  struct Case {
    const char* text;
    std::optional<float> scale;
  } cases[] = {
      {"2", 2.0f},     {"1", 1.0f},       {"4", 4.0f},   {"1.5", 1.5f},        {" 1.25\n", 1.25f},
      {"0.5", {}},     {"4.01", {}},      {"0", {}},     {"-2", {}},           {"", {}},
      {"  ", {}},      {"2x", {}},        {"200%", {}},  {"inf", {}},          {"nan", {}},
      {"1e0", {}},     {"two", {}},       {"2,5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scale(c.text), c.scale) << "\"" << c.text << "\"";
}

#ifdef _WIN32

TEST(DataDir, IsKestruneDataUnderLocalAppData) {
  auto d = locate_data_dir(process_environment());
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->filename(), "data");
  EXPECT_EQ(d->parent_path().filename(), "kestrune");
  // The known folder, not a guess from the environment; they agree on a normal system.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(fs::equivalent(d->parent_path().parent_path(), fs::path(local)));
  auto made = ensure_data_dir(process_environment());
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(*made));
}

#else

TEST(DataDir, FollowsXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expect;  // nullptr: fails
  } cases[] = {
      {"/x/share", "/h", "/x/share/kestrune"},
      {"relative", "/h", "/h/.local/share/kestrune"},
      {nullptr, "/h", "/h/.local/share/kestrune"},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> vars;
    if (c.xdg) vars["XDG_DATA_HOME"] = c.xdg;
    if (c.home) vars["HOME"] = c.home;
    auto d = locate_data_dir(test::fake_environment(vars));
    if (c.expect) {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->string(), c.expect);
    } else {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().message, "this system has no home directory");
    }
  }
}

TEST_F(Files, EnsureDataDirReportsWhatItCouldNotCreate) {
  // A file where the data directory's parent should be.
  ASSERT_TRUE(write_file_whole(dir / "blocker", "x"));
  auto made = ensure_data_dir(test::fake_environment({{"XDG_DATA_HOME", (dir / "blocker").string()}}));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "could not create " + (dir / "blocker" / "kestrune").string());
  ASSERT_EQ(made.error().causes.size(), 1u);
}

#endif

