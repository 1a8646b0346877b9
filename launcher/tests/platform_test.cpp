// The platform layer's files, digest, data directory and log, on whichever system this runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/instance_lock.h"
#include "platform/launch_settings.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "platform/system_languages.h"
#include "platform/text.h"
#include "platform/uninstall_entry.h"
#include "support/fake_environment.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"
#include "support/scratch_entry.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#else
#include <sys/stat.h>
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

TEST(LogTimestamp, IsUtcToTheMillisecond) {
  using namespace std::chrono;
  struct Case {
    sys_days day;
    milliseconds into_day;
    const char* expect;
  } cases[] = {
      {sys_days{1970y / 1 / 1}, 0ms, "1970-01-01T00:00:00.000Z"},
      {sys_days{2024y / 2 / 29}, 23h + 59min + 59s + 999ms, "2024-02-29T23:59:59.999Z"},
      {sys_days{2031y / 12 / 31}, 7h + 5min + 3s + 40ms, "2031-12-31T07:05:03.040Z"},
      {sys_days{1969y / 12 / 31}, 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp(c.day + c.into_day + 700us), c.expect);
}

class LogFile : public TempDir {
 protected:
  void TearDown() override { stop_log_file(); }
  fs::path file() const { return dir / "launcher.log"; }
  // The file's lines, each checked for the stamp and the space after it; the stamps removed.
  std::vector<std::string> messages(const fs::path& path) const {
    static const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) (.*))");
    std::vector<std::string> out;
    auto text = read_file(path);
    if (!text) return out;
    EXPECT_TRUE(text->empty() || text->back() == '\n') << "a line was cut: " << *text;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
      out.push_back(m.size() == 3 ? m[2].str() : line);
    }
    return out;
  }
};

TEST_F(LogFile, LinesGoToStandardErrorAndTheFileOneLineEach) {
  log_line("before the file is set");
  log_to_file(file());
  ::testing::internal::CaptureStderr();
  log_line("update failed: could not download game.pak: the server answered 500");
  log_line("a reply\r\nover two lines");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "update failed: could not download game.pak: the server answered 500\na reply  over two lines\n");
  EXPECT_EQ(messages(file()), (std::vector<std::string>{
                                  "update failed: could not download game.pak: the server answered 500",
                                  "a reply  over two lines"}));
  // A second run appends.
  stop_log_file();
  log_line("not kept");
  log_to_file(file());
  log_line("next run");
  EXPECT_EQ(messages(file()).back(), "next run");
  EXPECT_EQ(messages(file()).size(), 3u);
}

TEST_F(LogFile, AFullFileMovesToDotOneAndReplacesTheOlderCopy) {
  const fs::path previous = dir / "launcher.log.1";
  log_to_file(file(), LogSettings{300});
  ::testing::internal::CaptureStderr();
  // A 24-byte stamp, a space, 40 bytes and a newline: four lines fit in 300 bytes, the fifth
  // moves the file.
  auto line = [](int n) { return "line " + std::to_string(100 + n) + std::string(32, '.'); };
  for (int n = 0; n < 4; ++n) log_line(line(n));
  EXPECT_FALSE(fs::exists(previous));
  log_line(line(4));
  EXPECT_EQ(messages(previous), (std::vector<std::string>{line(0), line(1), line(2), line(3)}));
  EXPECT_EQ(messages(file()), (std::vector<std::string>{line(4)}));
  for (int n = 5; n < 9; ++n) log_line(line(n));
  EXPECT_EQ(messages(previous), (std::vector<std::string>{line(4), line(5), line(6), line(7)}));
  EXPECT_EQ(messages(file()), (std::vector<std::string>{line(8)}));
  // One line longer than the whole budget keeps its start and still ends the line.
  log_line(std::string(1000, 'x'));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_LE(fs::file_size(file()), 300u);
  ASSERT_EQ(messages(file()).size(), 1u);
  EXPECT_EQ(messages(file())[0], std::string(300 - 26, 'x'));
}

TEST_F(LogFile, AFileThatCannotBeWrittenIsSkippedUntilItCanBe) {
  const fs::path missing = dir / "not yet" / "launcher.log";
  log_to_file(missing);
  ::testing::internal::CaptureStderr();
  log_line("lost from the file");
  fs::create_directories(missing.parent_path());
  log_line("kept");
  // A directory where the file should be: not written, and nothing thrown.
  fs::create_directories(file());
  log_to_file(file());
  log_line("also lost from the file");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "lost from the file\nkept\nalso lost from the file\n");
  EXPECT_EQ(messages(missing), std::vector<std::string>{"kept"});
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(LogFile, LinesFromManyThreadsStayWholeThroughRotations) {
  log_to_file(file(), LogSettings{4096});
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int n = 0; n < 100; ++n) log_line("thread " + std::to_string(t) + " line " + std::to_string(n));
    });
  for (auto& w : writers) w.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines = messages(dir / "launcher.log.1");
  for (auto& m : messages(file())) lines.push_back(m);
  static const std::regex whole(R"(thread [0-3] line \d{1,2})");
  ASSERT_FALSE(lines.empty());
  for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, whole)) << l;
  EXPECT_LE(fs::file_size(file()), 4096u);
  EXPECT_LE(fs::file_size(dir / "launcher.log.1"), 4096u);
  // The last line written is the last line of the thread that finished last.
  EXPECT_TRUE(lines.back().ends_with(" line 99")) << lines.back();
  std::istringstream in(err);
  int n = 0;
  for (std::string l; std::getline(in, l); ++n) EXPECT_TRUE(std::regex_match(l, whole)) << l;
  EXPECT_EQ(n, 400);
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

TEST(LaunchSettings, LanguagesFromTheSettingThenTheSystem) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* name;
    Vars vars;
    std::vector<std::string> languages;
  } cases[] = {
      {"nothing set", {}, {}},
      {"LANG", {{"LANG", "de_DE.UTF-8"}}, {"de_DE.UTF-8"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr_FR"}},
      {"LC_ALL over both", {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP"}}, {"ja_JP"}},
      {"an empty one is not set", {{"LANG", "pl_PL"}, {"LC_ALL", ""}}, {"pl_PL"}},
      {"the setting first", {{"KESTRUNE_LANGUAGE", "pt-BR"}, {"LANG", "de_DE"}}, {"pt-BR", "de_DE"}},
      {"a list", {{"KESTRUNE_LANGUAGE", " ko:zh-TW, ar "}}, {"ko", "zh-TW", "ar"}},
      {"not valid Unicode", {{"KESTRUNE_LANGUAGE", "d\xff" "e"}}, {}},
  };
  for (const auto& c : cases) {
    const LaunchSettings s =
        read_launch_settings(test::fake_environment(c.vars), {}, LaunchDefaults::of_build(), locale_environment_languages);
    EXPECT_EQ(s.languages, c.languages) << c.name;
  }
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


namespace {
class FolderTest : public TempDir {
 protected:
  fs::path root() const { return dir / "game"; }
  fs::path outside() const { return dir / "outside"; }
  void SetUp() override {
    fs::create_directories(root() / "a" / "b");
    fs::create_directories(outside());
  }
  Folder open(const fs::path& relative) {
    auto g = Folder::open_root(root(), "the game folder", false);
    EXPECT_TRUE(g && *g);
    auto f = (**g).open(relative, false);
    EXPECT_TRUE(f && *f);
    return **f;
  }
  static std::string read(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }
};

Result<void> write_through(const Folder& f, const fs::path& name, const std::string& content) {
  fs::path part = name;
  part += ".part";
  auto p = f.create_part(part, false, Error("could not write"));
  if (!p) return fail(p.error());
  if (auto w = p->write(content.data(), content.size()); !w) return w;
  if (auto c = p->flush_and_close(); !c) return c;
  return f.replace(part, name, Error("could not replace"));
}
}  // namespace

TEST_F(FolderTest, WritesReplacesAndMakesFoldersBelowTheRoot) {
  auto g = Folder::open_root(root(), "the game folder", false);
  ASSERT_TRUE(g && *g);
  auto missing = (**g).open("x/y", false);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing) << "a missing folder is nothing when none is to be made";
  auto made = (**g).open("x/y", true);
  ASSERT_TRUE(made && *made) << (made ? "" : made.error().message);
  EXPECT_EQ((**made).path(), root() / "x" / "y");
  ASSERT_TRUE(write_through(**made, "f.txt", "one"));
  ASSERT_TRUE(write_through(**made, "f.txt", "two"));  // a part file of the same name is emptied first
  EXPECT_EQ(read(root() / "x/y/f.txt"), "two");
  EXPECT_FALSE(fs::exists(root() / "x/y/f.txt.part"));
  (**made).remove_file("f.txt");
  EXPECT_FALSE(fs::exists(root() / "x/y/f.txt"));
  (**g).remove_file("a");  // a folder stays
  EXPECT_TRUE(fs::is_directory(root() / "a"));
  auto no_root = Folder::open_root(dir / "none", "the game folder", false);
  ASSERT_TRUE(no_root);
  EXPECT_FALSE(*no_root);
}

// Links between the root and the file, and links or special files where the file goes:
// refused with the path below the root named, and nothing outside changes.
TEST_F(FolderTest, RefusesLinksAndSpecialFiles) {
  std::error_code ec;
  fs::create_directory_symlink(outside(), root() / "a" / "linked", ec);
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();
  ASSERT_TRUE(write_file_whole(outside() / "theirs.txt", "theirs"));
  fs::create_symlink(outside() / "theirs.txt", root() / "a" / "b" / "f.txt", ec);
  fs::create_symlink(outside() / "theirs.txt", root() / "a" / "b" / "g.txt.part", ec);
  ASSERT_FALSE(ec) << ec.message();

  auto g = Folder::open_root(root(), "the game folder", false);
  ASSERT_TRUE(g && *g);
  for (bool create : {false, true}) {
    auto through = (**g).open("a/linked/deeper", create);
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().message,
              "the game folder holds a link at a/linked; the update does not write through links");
  }
  Folder b = open("a/b");
  auto target = write_through(b, "f.txt", "mine");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().message, "the game folder holds a link at a/b/f.txt; the update does not write through links");
  auto part = b.create_part("g.txt.part", false, Error("could not write"));
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().message,
            "the game folder holds a link at a/b/g.txt.part; the update does not write through links");
  // Deleting a link removes the link itself.
  b.remove_file("f.txt");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "a/b/f.txt")));
  EXPECT_EQ(read(outside() / "theirs.txt"), "theirs");
  EXPECT_FALSE(fs::exists(outside() / "deeper"));
}

// Once open, a folder stays the one it was: renaming it away and putting a link in its
// place sends nothing outside (POSIX writes go to the folder held open; Windows refuses
// the rename while it is held).
TEST_F(FolderTest, AFolderSwappedForALinkAfterItWasOpenedSendsNothingOutside) {
  Folder b = open("a/b");
  std::error_code ec;
  fs::rename(root() / "a", root() / "a-moved", ec);
  const bool moved = !ec;
  if (moved) {
    fs::create_directory_symlink(outside(), root() / "a", ec);
    if (!ec) fs::create_directories(outside() / "b", ec);
  }
  ASSERT_TRUE(write_through(b, "f.txt", "mine"));
  int outside_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(outside())) outside_files += e.is_regular_file();
  EXPECT_EQ(outside_files, 0);
  EXPECT_EQ(read((moved ? root() / "a-moved" : root() / "a") / "b" / "f.txt"), "mine");
#ifdef _WIN32
  EXPECT_FALSE(moved) << "a folder held open cannot be renamed";
#endif
}

#ifndef _WIN32
TEST_F(FolderTest, AFifoOrDeviceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((root() / "a/b/p.part").c_str(), 0644), 0);
  Folder b = open("a/b");
  auto start = std::chrono::steady_clock::now();
  auto part = b.create_part("p.part", false, Error("could not write"));
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().message,
            "the game folder holds a special file at a/b/p.part; the update writes only regular files");
  // A link to a device where the file goes: the rename would replace the link, but a link
  // there is not the update's to replace.
  std::error_code ec;
  fs::create_symlink("/dev/null", root() / "a/b/null", ec);
  ASSERT_FALSE(ec);
  auto r = write_through(b, "null", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the game folder holds a link at a/b/null; the update does not write through links");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root() / "a/b/p.part")));
  b.remove_file("p.part");  // neither a file nor a link: left alone
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(root() / "a/b/p.part")));
}
#endif

// One holder at a time: a second claim fails at once, or waits for the holder to let go.
TEST_F(Files, InstanceLockHasOneHolderAtATime) {
  auto first = InstanceLock::acquire(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(first && *first) << (first ? "held" : first.error().message);
  auto second = InstanceLock::acquire(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first->reset();
  });
  auto waited = InstanceLock::acquire(dir, std::chrono::seconds(10));
  release.join();
  ASSERT_TRUE(waited);
  EXPECT_TRUE(*waited);
  auto missing = InstanceLock::acquire(dir / "no" / "such", std::chrono::milliseconds(0));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
}

// The installed-programs entry counts the program folder without the old launcher a
// self-update keeps beside the new one, folders below it included.
TEST_F(Files, ProgramFolderBytesLeaveOutTheKeptOldLauncher) {
  using update_test::write_all;
  write_all(dir / "kestrune-launcher.exe", std::string(3000, 'n'));
  write_all(dir / "kestrune-launcher.exe.old", std::string(5000, 'o'));
  write_all(dir / "uninstall.exe", std::string(700, 'u'));
  write_all(dir / "sub" / "notes.txt", std::string(24, 's'));
  EXPECT_EQ(program_folder_bytes(dir), 3000u + 700u + 24u);
  EXPECT_EQ(program_folder_bytes(dir / "missing"), 0u);
}

#ifdef _WIN32
// Only an entry that names this folder, however it writes it, is brought to the version and
// size; one that names another folder, or none, is left as it is.
TEST_F(Files, UninstallEntryIsKeptInStepOnlyWhenItNamesTheProgramFolder) {
  const fs::path program = dir / "Programs" / "Kestrune";
  fs::create_directories(program);
  const std::wstring folder = program.wstring();
  std::wstring upper = folder;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  struct Case {
    const char* what;
    std::optional<std::wstring> location;  // nothing: no entry at all
    bool updated;
  } cases[] = {
      {"the same folder", folder, true},
      {"in other letter case, with a trailing separator", upper + L"\\", true},
      {"another folder", (dir / "Elsewhere").wstring(), false},
      {"no location", L"", false},
      {"no entry", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchEntry entry;
    if (c.location) {
      entry.set(L"InstallLocation", *c.location);
      entry.set(L"DisplayVersion", L"0.1.0");
      entry.set(L"EstimatedSize", DWORD{7});
    }
    auto r = update_uninstall_entry(entry.name, program, {"2.3.4", 5 * 1024 * 1024 + 1});
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, c.updated);
    if (!c.location) {
      EXPECT_EQ(entry.text(L"DisplayVersion"), L"<none>") << "no entry is made";
    } else if (c.updated) {
      EXPECT_EQ(entry.text(L"DisplayVersion"), L"2.3.4");
      EXPECT_EQ(entry.number(L"EstimatedSize"), 5u * 1024 + 1) << "KiB, rounded up";
    } else {
      EXPECT_EQ(entry.text(L"DisplayVersion"), L"0.1.0");
      EXPECT_EQ(entry.number(L"EstimatedSize"), 7u);
    }
  }
}
#endif
