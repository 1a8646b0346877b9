#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"

#include "platform/sha256.h"
#include "support/release_server.h"

namespace kestrune {
namespace {

using update_test::read_all;
using update_test::ScratchDir;
using update_test::write_all;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// A manifest document built from pieces, so each case changes only what it is about.
std::string doc(const std::string& launcher_sha, const std::string& files, const std::string& game = "game.bin",
                const std::string& format = "1") {
  return R"({"format": )" + format + R"(, "version": "1.2", "notes": ["one", "two"],
            "launcher": {"path": "kestrune-launcher", "sha256": ")" +
         launcher_sha + R"(", "size": 10},
            "game": ")" + game + R"(", "files": [)" + files + "]}";
}

std::string file(const std::string& path, const std::string& sha, const std::string& extra = "") {
  return R"({"path": ")" + path + R"(", "sha256": ")" + sha + R"(", "size": 3)" + extra + "}";
}

TEST(ManifestParse, ReadsAWholeDocument) {
  auto m = parse_manifest(doc(kHashA, file("game.bin", kHashB, R"(, "executable": true)") + "," +
                                          file("data/a.pak", kHashA, R"(, "unknown": [1, 2])")));
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->version, "1.2");
  EXPECT_EQ(m->notes, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(m->launcher, (Entry{"kestrune-launcher", kHashA, 10, false}));
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0], (Entry{"game.bin", kHashB, 3, true}));
  EXPECT_EQ(m->files[1], (Entry{"data/a.pak", kHashA, 3, false}));
}

TEST(ManifestParse, InvalidDocuments) {
  const std::string good_files = file("game.bin", kHashB);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not json", "{"},
      {"trailing text", doc(kHashA, good_files) + " x"},
      {"not an object", "[1]"},
      {"no format", R"({"version": "1", "launcher": {"path": "l", "sha256": ")" + kHashA +
                        R"(", "size": 1}, "game": "g", "files": [])"},
      {"no version", R"({"format": 1, "launcher": {"path": "l", "sha256": ")" + kHashA +
                         R"(", "size": 1}, "game": "g", "files": [])"},
      {"no launcher", R"({"format": 1, "version": "1", "game": "g", "files": []})"},
      {"no game", R"({"format": 1, "version": "1", "launcher": {"path": "l", "sha256": ")" + kHashA +
                      R"(", "size": 1}, "files": []})"},
      {"no files", R"({"format": 1, "version": "1", "launcher": {"path": "l", "sha256": ")" + kHashA +
                       R"(", "size": 1}, "game": "g"})"},
      {"duplicate top-level key", R"({"format": 1, "format": 1, "version": "1", "launcher": {"path": "l", "sha256": ")" +
                                      kHashA + R"(", "size": 1}, "game": "game.bin", "files": [)" + good_files + "]}"},
      {"duplicate key in an entry", doc(kHashA, R"({"path": "game.bin", "path": "x", "sha256": ")" + kHashB +
                                                    R"(", "size": 3})")},
      {"negative size", doc(kHashA, R"({"path": "game.bin", "sha256": ")" + kHashB + R"(", "size": -3})")},
      {"fractional size", doc(kHashA, R"({"path": "game.bin", "sha256": ")" + kHashB + R"(", "size": 3.5})")},
      {"size as text", doc(kHashA, R"({"path": "game.bin", "sha256": ")" + kHashB + R"(", "size": "3"})")},
      {"executable as number", doc(kHashA, file("game.bin", kHashB, R"(, "executable": 1)"))},
      {"format over 32 bits", doc(kHashA, good_files, "game.bin", "4294967296")},
      {"note not a string", R"({"format": 1, "version": "1", "notes": [1], "launcher": {"path": "l", "sha256": ")" +
                                kHashA + R"(", "size": 1}, "game": "game.bin", "files": [)" + good_files + "]}"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().message, "the manifest is not valid") << c.name;
    EXPECT_FALSE(m.error().causes.empty()) << c.name;
  }
}

TEST(ManifestParse, NotesAndExecutableMayBeAbsent) {
  std::string text = R"({"format": 1, "version": "1", "launcher": {"path": "l", "sha256": ")" + kHashA +
                     R"(", "size": 1}, "game": "game.bin", "files": [)" + file("game.bin", kHashB) + "]}";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_TRUE(m->notes.empty());
  EXPECT_FALSE(m->files[0].executable);
  EXPECT_NE(manifest_to_pretty_json(*m).find(R"("executable": false)"), std::string::npos);
}

TEST(ManifestParse, ChecksInTheirOrder) {
  const std::string upper(64, 'A');
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"format 2", doc(kHashA, file("game.bin", kHashB), "game.bin", "2"),
       "this launcher reads release format 1, the update host sent format 2"},
      {"format beats a bad hash", doc("zz", file("game.bin", kHashB), "game.bin", "2"),
       "this launcher reads release format 1, the update host sent format 2"},
      {"launcher hash before files", doc(upper, file("../x", "short")),
       "the manifest has a malformed hash for kestrune-launcher"},
      {"63 characters", doc(kHashA, file("game.bin", std::string(63, 'a'))),
       "the manifest has a malformed hash for game.bin"},
      {"65 characters", doc(kHashA, file("game.bin", std::string(65, 'a'))),
       "the manifest has a malformed hash for game.bin"},
      {"upper case", doc(kHashA, file("game.bin", upper)), "the manifest has a malformed hash for game.bin"},
      {"hash checked before path", doc(kHashA, file("../x", "short")), "the manifest has a malformed hash for ../x"},
      {"first bad entry wins", doc(kHashA, file("game.bin", kHashB) + "," + file("/abs", kHashA) + "," +
                                               file("bad", "short")),
       "the manifest names a path outside the game directory: /abs"},
      {"game not listed", doc(kHashA, file("other.bin", kHashB)),
       "the manifest does not list its game executable game.bin"},
      {"game compared byte for byte", doc(kHashA, file("./game.bin", kHashB).replace(10, 2, "a/") , "a//game.bin"),
       "the manifest does not list its game executable a//game.bin"},
      {"empty files", doc(kHashA, ""), "the manifest does not list its game executable game.bin"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().message, c.message) << c.name;
  }
}

TEST(ManifestPaths, ResolveTable) {
  const std::filesystem::path base = "/data/game";
  struct Case {
    const char* path;
    const char* joined;  // nullptr: refused
  } cases[] = {
      {"../x", nullptr},  {"a/../b", nullptr}, {"/x", nullptr},   {"C:x", nullptr},     {"C:/x", nullptr},
      {"./x", nullptr},   {"a\\b", nullptr},   {"//srv/share/x", nullptr}, {"a/..", nullptr},
      {"a/C:x", nullptr}, {"a/..b/z:/x", nullptr},  // a drive further in
      {"a/b", "/data/game/a/b"}, {"a//b", "/data/game/a/b"}, {"a/./b", "/data/game/a/b"},
      {"game.bin", "/data/game/game.bin"}, {"a/b/", "/data/game/a/b"},
  };
  for (const auto& c : cases) {
    auto r = resolve_entry_path(c.path, base);
    if (c.joined) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      EXPECT_EQ(r->lexically_normal(), std::filesystem::path(c.joined).lexically_normal()) << c.path;
      EXPECT_EQ(*r, std::filesystem::path(c.joined)) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message, std::string("the manifest names a path outside the game directory: ") + c.path);
    }
  }
}

// Paths that cannot name one safe file, refused when the manifest is checked. Where the
// Windows build refuses what other systems take, the case says so.
TEST(ManifestPaths, OneSafeFileEach) {
  const bool windows = kPlatformSegment == "windows";
  const std::string unfit = "the manifest names a path that cannot be a file name: ";
  struct Case {
    std::vector<std::string> paths;  // JSON string bodies; the first is the game
    std::string message;             // empty: accepted
    bool windows_only = false;       // accepted elsewhere
  } cases[] = {
      {{"a\\u0000b"}, unfit + "a\\u0000b"},
      {{"game.bin", "bin/x\\u001f"}, unfit + "bin/x\\u001f"},
      {{"a\\tb"}, unfit + "a\\u0009b"},
      {{"del\\u007f"}, unfit + "del\\u007f"},
      {{""}, "the manifest lists a file with an empty path"},
      {{"game.bin", ""}, "the manifest lists a file with an empty path"},
      {{"a/b", "a//b"}, "the manifest lists one file twice: a/b and a//b"},
      {{"a/b", "x", "a/./b/"}, "the manifest lists one file twice: a/b and a/./b/"},
      {{"g", "g"}, "the manifest lists one file twice: g and g"},
      {{"Data.pak", "data.pak"}, "the manifest lists one file twice: Data.pak and data.pak", true},
      {{"\u00c4.pak", "\u00e4.pak"}, "the manifest lists one file twice: \u00c4.pak and \u00e4.pak", true},
      {{"a", "a/b"}, "the manifest lists a both as a file and as a folder of a/b"},
      {{"d/e/f", "d/e"}, "the manifest lists d/e both as a file and as a folder of d/e/f"},
      {{"D/x", "d"}, "the manifest lists d both as a file and as a folder of D/x", true},
      {{"x", "x.part"}, "the manifest lists x.part, the name x is downloaded to"},
      {{"y/z.part", "y//z"}, "the manifest lists y/z.part, the name y//z is downloaded to"},
      {{"CON"}, unfit + "CON", true},
      {{"game.bin", "con.txt"}, unfit + "con.txt", true},
      {{"sub/Nul"}, unfit + "sub/Nul", true},
      {{"aux.tar.gz"}, unfit + "aux.tar.gz", true},
      {{"PRN"}, unfit + "PRN", true},
      {{"COM1"}, unfit + "COM1", true},
      {{"lpt9.log"}, unfit + "lpt9.log", true},
      {{"nul .txt"}, unfit + "nul .txt", true},
      {{"a."}, unfit + "a.", true},
      {{"dir./x"}, unfit + "dir./x", true},
      {{"a "}, unfit + "a ", true},
      {{"x.txt:stream"}, unfit + "x.txt:stream", true},
      {{"ab:c"}, unfit + "ab:c", true},
      {{"q?"}, unfit + "q?", true},
      // Accepted everywhere: the ordinary forms, and names that only look like devices.
      {{"game.bin", "a/b", "a/./c", "a//d", "e/f/"}, ""},
      {{"COM0", "COM10", "LPT", "CONSOLE", "nul_x", "con-fig/aux2"}, ""},
      {{"\u00fcn\u00ef/c\u00f4de.pak", ".hidden", "a.b.c", "x.part.y"}, ""},
      {{"Data.pak", "data.pak.bak"}, ""},
  };
  for (const auto& c : cases) {
    std::string files;
    for (const auto& p : c.paths) files += (files.empty() ? "" : ",") + file(p, kHashA);
    auto m = parse_manifest(doc(kHashB, files, c.paths.front()));
    const bool refused = !c.message.empty() && (windows || !c.windows_only);
    const std::string what = c.paths.back();
    if (!refused) {
      EXPECT_TRUE(m) << what << ": " << (m ? "" : m.error().message);
      continue;
    }
    ASSERT_FALSE(m) << what;
    EXPECT_EQ(m.error().message, c.message) << what;
  }
}

TEST(ManifestRecord, WrittenInThePrettyFormAndReadBack) {
  Manifest m;
  m.version = "2.0 \"beta\"";
  m.notes = {"Faster", "Ünïcode"};
  m.launcher = {"kestrune-launcher", kHashA, 123, true};
  m.game = "bin/game";
  m.files = {{"bin/game", kHashB, 5, true}, {"data/x.pak", kHashA, 18446744073709551615ull, false}};
  const std::string expected = R"({
  "format": 1,
  "version": "2.0 \"beta\"",
  "notes": [
    "Faster",
    "Ünïcode"
  ],
  "launcher": {
    "path": "kestrune-launcher",
    "sha256": ")" + kHashA + R"(",
    "size": 123,
    "executable": true
  },
  "game": "bin/game",
  "files": [
    {
      "path": "bin/game",
      "sha256": ")" + kHashB + R"(",
      "size": 5,
      "executable": true
    },
    {
      "path": "data/x.pak",
      "sha256": ")" + kHashA + R"(",
      "size": 18446744073709551615,
      "executable": false
    }
  ]
})";
  EXPECT_EQ(manifest_to_pretty_json(m), expected);

  ScratchDir dir;
  EXPECT_FALSE(read_installed(dir.path()));
  ASSERT_TRUE(write_installed(dir.path(), m));
  EXPECT_EQ(read_all(dir.path() / "installed.json"), expected);
  auto back = read_installed(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  Manifest empty_lists = m;
  empty_lists.notes.clear();
  EXPECT_NE(manifest_to_pretty_json(empty_lists).find("\"notes\": [],"), std::string::npos);
}

TEST(ManifestRecord, UnreadableOrInvalidRecordIsNothing) {
  ScratchDir dir;
  write_all(dir.path() / "installed.json", "{\"format\": 1");
  EXPECT_FALSE(read_installed(dir.path()));
  std::filesystem::remove(dir.path() / "installed.json");
  std::filesystem::create_directory(dir.path() / "installed.json");
  EXPECT_FALSE(read_installed(dir.path()));
}

TEST(ManifestRecord, WriteFailureIsReported) {
  ScratchDir dir;
  auto r = write_installed(dir.path() / "missing" / "deeper", Manifest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not record the installed release");
  EXPECT_FALSE(r.error().causes.empty());
}

TEST(ManifestFiles, DigestAndCurrentCheck) {
  ScratchDir dir;
  // More than one block, not a multiple of it, so the block loop is exercised.
  std::string content(65536 * 2 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  const auto f = dir.path() / "f.bin";
  write_all(f, content);
  const std::string sha = sha256_hex(content.data(), content.size());
  auto d = file_digest(f);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, sha);
  auto missing = file_digest(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
  write_all(dir.path() / "empty", "");
  EXPECT_EQ(*file_digest(dir.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const Entry entry{"f.bin", sha, content.size(), false};
  EXPECT_TRUE(file_is_current(entry, f));
  EXPECT_FALSE(file_is_current(Entry{"f.bin", sha, content.size() + 1, false}, f));
  std::string changed = content;
  changed[70000] ^= 1;
  write_all(dir.path() / "changed", changed);
  EXPECT_FALSE(file_is_current(entry, dir.path() / "changed"));
  // Windows lets only privileged users make links, and Wine none at all.
  std::error_code link_error;
  std::filesystem::create_symlink(f, dir.path() / "link", link_error);
  if (!link_error) {
    EXPECT_FALSE(file_is_current(entry, dir.path() / "link"));
  }
  std::filesystem::create_directory(dir.path() / "adir");
  EXPECT_FALSE(file_is_current(Entry{"adir", sha, 0, false}, dir.path() / "adir"));
  EXPECT_FALSE(file_is_current(entry, dir.path() / "missing"));
}

TEST(ManifestFiles, DirectoriesOfTheDataDirectory) {
  Manifest m;
  m.game = "bin/game";
  EXPECT_EQ(game_dir("/d"), std::filesystem::path("/d/game"));
  EXPECT_EQ(game_executable("/d", m), std::filesystem::path("/d/game/bin/game"));
  EXPECT_EQ(installed_record_path("/d"), std::filesystem::path("/d/installed.json"));
}

}  // namespace
}  // namespace kestrune
