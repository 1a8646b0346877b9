/*
 * Checks how release manifests are parsed, validated, recorded on disk and signed. Small builders
 * paste JSON text together for the parser, and tables of cases compare its exact error messages,
 * because the wording and the order of the checks are part of what is promised. The disk tests
 * work in scratch directories and follow a record or a digest from writing to reading. The
 * signature tests share one fixed key pair, message and comment, so that parsing, verifying and
 * signing are held against the same known bytes.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/signature.h"
#include "manifest/signing.h"
#include "platform/files.h"

#include "platform/sha256.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"

namespace kestrune {
namespace {

using update_test::read_all;
using test::ScratchDir;
using update_test::write_all;

// Two well-formed hashes, 64 lower-case hex digits each. They differ so that a hash read into the
// wrong entry is noticed.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// A manifest document built from pieces, so each case changes only what it is about.
std::string doc(const std::string& launcher_sha, const std::string& files, const std::string& game = "game.bin",
                const std::string& format = "1") {
  // The format is pasted without quotes, so a case can give a number too large for its field. The
  // strings are pasted as JSON string bodies, which means a backslash sequence in them is decoded
  // by the parser and not here.
  return R"({"format": )" + format + R"(, "version": "1.2", "notes": ["one", "two"],
            "launcher": {"path": "kestrune-launcher", "sha256": ")" +
         launcher_sha + R"(", "size": 10},
            "game": ")" + game + R"(", "files": [)" + files + "]}";
}

// The extra text lands behind the size and must bring its own leading comma, as in , "executable":
// true. The size is 3 throughout, and the tests expect that number back.
std::string file(const std::string& path, const std::string& sha, const std::string& extra = "") {
  return R"({"path": ")" + path + R"(", "sha256": ")" + sha + R"(", "size": 3)" + extra + "}";
}

// An unknown key inside an entry is skipped, not refused, and an entry without "executable" reads
// as false.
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
  // Some of these would pass a lenient parser. A repeated key is refused even when both values are
  // equal, a size must be a whole number that is not negative, and 4294967296 is 2 to the power of
  // 32, one more than a 32-bit format can hold.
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
    // The top message is the same for every kind of malformed document; what exactly was wrong is
    // found in the causes.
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
  // An absent flag is written out as an explicit false, so the record does not depend on the
  // reader's default.
  EXPECT_NE(manifest_to_pretty_json(*m).find(R"("executable": false)"), std::string::npos);
}

// The order decides which message a user sees when several things are wrong. It runs: format,
// launcher hash, then the files one by one with the hash before the path, and last whether the
// game is listed.
TEST(ManifestParse, ChecksInTheirOrder) {
  // Right length and valid hex, but in capitals, which is refused rather than converted.
  const std::string upper(64, 'A');
  // In the case of three files, /abs is reported although the entry behind it has a bad hash, so
  // an entry is checked completely before the next. In the byte-for-byte case, characters 10 and
  // 11 of the entry are the "./" of its path. Replacing them gives a/game.bin, which is the same
  // file as a//game.bin but not the same text, so the game counts as not listed.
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
  // Used as text to join to; the test creates nothing there.
  const std::filesystem::path base = "/data/game";
  // Backslashes and drive letters are refused on every system, so a manifest means the same
  // everywhere. A dot segment is accepted inside a path, as in a/./b, but not at its start. In
  // a/..b/z:/x the segment ..b is an ordinary name, and z: is what gets it refused.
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
      // Stricter than the line above, because paths compare segment by segment. A result that
      // still held the dot of a/./b would be equal after normalising but fails here.
      EXPECT_EQ(*r, std::filesystem::path(c.joined)) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      // The message quotes the path as the manifest wrote it, not a cleaned-up form.
      EXPECT_EQ(r.error().message, std::string("the manifest names a path outside the game directory: ") + c.path);
    }
  }
}

// Paths that cannot name one safe file, refused when the manifest is checked. Where the
// Windows build refuses what other systems take, the case says so.
TEST(ManifestPaths, OneSafeFileEach) {
  // Cases marked windows_only swap their expectation on this: refused on Windows, accepted
  // elsewhere.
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
    // One hash for all the files, which shows that entries count as the same file by path and not
    // by content.
    for (const auto& p : c.paths) files += (files.empty() ? "" : ",") + file(p, kHashA);
    // The first path doubles as the game, so the check that the game is listed cannot be what
    // refuses a case.
    auto m = parse_manifest(doc(kHashB, files, c.paths.front()));
    // Data.pak beside data.pak has a message and is marked windows_only: on Windows this is true,
    // elsewhere false, and the manifest must then parse.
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
  // The format is left at its default, which the expected text below shows to be 1.
  Manifest m;
  // The quotes must come out escaped, while the accented letters in the notes must stay plain
  // UTF-8.
  m.version = "2.0 \"beta\"";
  m.notes = {"Faster", "Ünïcode"};
  m.launcher = {"kestrune-launcher", kHashA, 123, true};
  m.game = "bin/game";
  // The second size is the largest 64-bit value. It has to pass through as an integer, since a
  // double holds only 53 bits exactly and would round it.
  m.files = {{"bin/game", kHashB, 5, true}, {"data/x.pak", kHashA, 18446744073709551615ull, false}};
  // Key order, two-space indent and the missing final line break are all fixed by this text,
  // because the file on disk is compared with it byte for byte.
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
  // No record yet reads as nothing. It is asked before the write, so the later success must come
  // from the file just written.
  EXPECT_FALSE(read_installed(dir.path()));
  ASSERT_TRUE(write_installed(dir.path(), m));
  EXPECT_EQ(read_all(dir.path() / "installed.json"), expected);
  auto back = read_installed(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  Manifest empty_lists = m;
  empty_lists.notes.clear();
  // An empty list stays on one line and its key is not left out.
  EXPECT_NE(manifest_to_pretty_json(empty_lists).find("\"notes\": [],"), std::string::npos);
}

// A damaged record is treated like a missing one: the caller gets nothing and no error to handle.
TEST(ManifestRecord, UnreadableOrInvalidRecordIsNothing) {
  ScratchDir dir;
  write_all(dir.path() / "installed.json", "{\"format\": 1");
  EXPECT_FALSE(read_installed(dir.path()));
  // The name must be free before a directory can take it. A directory can be found but not read as
  // a file, which is a different failure from bad JSON.
  std::filesystem::remove(dir.path() / "installed.json");
  std::filesystem::create_directory(dir.path() / "installed.json");
  EXPECT_FALSE(read_installed(dir.path()));
}

TEST(ManifestRecord, WriteFailureIsReported) {
  ScratchDir dir;
  // Neither parent folder exists, and write_installed does not create them.
  auto r = write_installed(dir.path() / "missing" / "deeper", Manifest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not record the installed release");
  EXPECT_FALSE(r.error().causes.empty());
}

TEST(ManifestFiles, DigestAndCurrentCheck) {
  ScratchDir dir;
  // More than one block, not a multiple of it, so the block loop is exercised.
  std::string content(65536 * 2 + 17, '\0');
  // The cast keeps the low eight bits, so the bytes run 7, 38, 69 and so on, instead of a file
  // full of zeros.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  const auto f = dir.path() / "f.bin";
  write_all(f, content);
  // Hashed from memory in one call, so it can be held against the digest that is read from the
  // file in blocks.
  const std::string sha = sha256_hex(content.data(), content.size());
  auto d = file_digest(f);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, sha);
  auto missing = file_digest(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().message.empty());
  write_all(dir.path() / "empty", "");
  // An empty file is no failure: it has the fixed SHA-256 value of no input at all.
  EXPECT_EQ(*file_digest(dir.path() / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  const Entry entry{"f.bin", sha, content.size(), false};
  EXPECT_TRUE(file_is_current(entry, f));
  // The hash is right and only the size is one too many, so both must match.
  EXPECT_FALSE(file_is_current(Entry{"f.bin", sha, content.size() + 1, false}, f));
  std::string changed = content;
  // Flips one bit and leaves the size alone, so only the digest can tell. Offset 70000 lies in the
  // second block of 65536 bytes, which a check of the first block alone would miss.
  changed[70000] ^= 1;
  write_all(dir.path() / "changed", changed);
  EXPECT_FALSE(file_is_current(entry, dir.path() / "changed"));
  // Windows lets only privileged users make links, and Wine none at all.
  std::error_code link_error;
  // The overload with an error code does not throw where links are not allowed.
  std::filesystem::create_symlink(f, dir.path() / "link", link_error);
  if (!link_error) {
    // The target has the right content, but a link in the file's place still does not count as the
    // file.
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
  // The first "game" is the fixed folder, and the rest comes from the manifest, whose paths are
  // relative to that folder.
  EXPECT_EQ(game_executable("/d", m), std::filesystem::path("/d/game/bin/game"));
  EXPECT_EQ(installed_record_path("/d"), std::filesystem::path("/d/installed.json"));
}

// Made once with Debian's minisign 0.11 (minisign -G -W, then minisign -S with and without -l,
// trusted comment as below) over kMessage: the launcher must read what that tool writes.
const std::string kMessage = "the message a studio signed\n";
const std::string kMinisignPublicKey = "RWQzRQf3b7KzSFwah9YZjRZLarpi4VUKNfyyUHjPvHIKTYVM9szn7CJY";
// A key without a password: the signer test opens it with none given.
const std::string kMinisignSecretKey =
    "untrusted comment: minisign encrypted secret key\n"
    "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAM0UH92+ys0iEBPDbw1FBbZCz5ZBpc1hOPnyqaTWu"
    "IC+FmaIZf+cmk1wah9YZjRZLarpi4VUKNfyyUHjPvHIKTYVM9szn7CJYAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
// Fields are separated by tabs, and name and value by the first colon. The comment is part of what
// gets signed, and the release stamp is read from it.
const std::string kComment = "timestamp:1767052800\tplatform:windows\tversion:2.0.1";
const std::string kPrehashedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQzRQf3b7KzSI+yxtlQ9y3uR0p5y+dx9l3lULui2AxAks7LEdGfN9LfitozrXTh8SC36tJbbsub+tywkFu0m7/S7jjQT/+duwg=\n"
    "trusted comment: " + kComment + "\n"
    "LXdyJTE2Hb4fVpW6s1d8sgA5Db2SBOC4otpJzIKdN4e6W5MzYOug0diBZOLYsjthXw97D5eb3/eZ7v0abbFLBQ==\n";
const std::string kLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWQzRQf3b7KzSM0Q6vx96gofEszePuj1bA0ZAx2f0wdc+MAkxsRD4qhrApANxWzfxjWe7Y1TyiCIaVvSwIRoip05GE4+RZGtWAM=\n"
    "trusted comment: " + kComment + "\n"
    "0qbWZ242+Ai9HwNLcszAazy0fNJOw02r1lC5Y26uhdL3ReJrIuBqYoPW2pC0sRxtT5JzphV7bJvt/+KwI3WPDw==\n";

TEST(ReleaseSignature, MinisignFilesReadAndVerify) {
  // White space around the key is ignored, as when it is read from a file with a final line break.
  // Writing it back gives the bare line.
  auto key = parse_public_key("  " + kMinisignPublicKey + "\n");
  ASSERT_TRUE(key) << key.error().chain();
  EXPECT_EQ(key_id_text(key->id), "48B3B26FF7074533");  // as minisign names it
  EXPECT_EQ(public_key_line(*key), kMinisignPublicKey);
  // Both forms go through the same calls with the same message; the algorithm stored in the
  // signature tells the verifier which one it has.
  for (const auto& [text, algorithm] : {std::pair{kPrehashedSignature, SignatureAlgorithm::Prehashed},
                                        std::pair{kLegacySignature, SignatureAlgorithm::Legacy}}) {
    auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error().chain();
    EXPECT_EQ(sig->algorithm, algorithm);
    EXPECT_EQ(sig->key_id, key->id);
    EXPECT_EQ(sig->trusted_comment, kComment);
    EXPECT_EQ(sig->untrusted_comment, "signature from minisign secret key");
    // Reading and writing lose nothing, so a signature can be stored again byte for byte.
    EXPECT_EQ(signature_to_text(*sig), text);
    EXPECT_TRUE(signature_verifies(*sig, kMessage, *key));
    EXPECT_FALSE(signature_verifies(*sig, kMessage + " ", *key));
    Signature other_comment = *sig;
    // Index 10 is the first digit after "timestamp:", so 1767052800 becomes 9767052800. The
    // message is untouched, and the second signature, the one over the comment, has to catch it.
    other_comment.trusted_comment[10] = '9';
    EXPECT_FALSE(signature_verifies(other_comment, kMessage, *key));
    // Line ends from a system that writes CRLF, and a blank line after the last.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto again = parse_signature(crlf + "\r\n");
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(*again, *sig);
  }
}

// Ed25519 is deterministic: the same key over the same message and comment gives exactly
// the bytes minisign wrote, in both forms.
TEST(ReleaseSignature, SignerWritesWhatMinisignWrites) {
  auto secret = parse_secret_key(kMinisignSecretKey, std::nullopt);
  ASSERT_TRUE(secret) << secret.error().chain();
  EXPECT_EQ(secret->public_key(), *parse_public_key(kMinisignPublicKey));
  for (const auto& [text, algorithm] : {std::pair{kPrehashedSignature, SignatureAlgorithm::Prehashed},
                                        std::pair{kLegacySignature, SignatureAlgorithm::Legacy}}) {
    auto made = secret->sign(kMessage, kComment, algorithm);
    ASSERT_TRUE(made);
    auto expected = *parse_signature(text);
    // Compared field by field, which leaves the untrusted comment out: it is not covered by either
    // signature.
    EXPECT_EQ(made->signature, expected.signature);
    EXPECT_EQ(made->global_signature, expected.global_signature);
    EXPECT_EQ(made->key_id, expected.key_id);
  }
  // The comment is one line of a four-line text, so a line break in it would make a signature that
  // cannot be read back.
  EXPECT_FALSE(secret->sign(kMessage, "two\nlines"));
}

TEST(ReleaseSignature, MalformedTextIsRefusedWithAReason) {
  // Gives line i of the prehashed signature, counted from 0 and without its line break. The loop
  // finds the last line only because the text ends in a line break.
  auto line = [](int i) {
    std::vector<std::string> lines;
    std::string rest = kPrehashedSignature;
    for (std::size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1))
      lines.push_back(rest.substr(0, at));
    return lines.at(static_cast<std::size_t>(i));
  };
  // Rebuilds the four lines with one replaced, so a case is wrong in just that place.
  auto with_line = [&](int i, const std::string& replacement) {
    std::string out;
    for (int k = 0; k < 4; ++k) out += (k == i ? replacement : line(k)) + "\n";
    return out;
  };
  std::string other_algorithm = line(1);
  other_algorithm[1] = 'X';  // "RUQ" -> "RXQ": the first two bytes are no longer "ED"
  // The lengths follow from base64, where 4 characters carry 3 bytes. A signature line has 100
  // characters with one = for 74 bytes. Cutting it to 96 leaves valid text of 72 bytes, while
  // cutting it to 99 removes the = and is no longer base64. In the comment signature, 84
  // characters give 63 bytes.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"empty", "", "a signature has four lines, this text has 0"},
      {"three lines", line(0) + "\n" + line(1) + "\n" + line(2) + "\n", "this text has 3"},
      {"five lines", kPrehashedSignature + "more\n", "this text has 5"},
      {"no untrusted comment", with_line(0, "comment: x"), "the first line is not an untrusted comment"},
      {"no trusted comment", with_line(2, "trusted: x"), "the third line is not a trusted comment"},
      {"not base64", with_line(1, "RUQ*" + line(1).substr(4)), "the signature is not base64 text"},
      {"short signature", with_line(1, line(1).substr(0, 96)), "the signature holds 72 bytes instead of 74"},
      {"unpadded signature", with_line(1, line(1).substr(0, 99)), "the signature is not base64 text"},
      {"other algorithm", with_line(1, other_algorithm), "the signature's algorithm is neither Ed nor ED"},
      {"short comment signature", with_line(3, line(3).substr(0, 84)),
       "the comment signature holds 63 bytes instead of 64"},
  };
  for (const auto& c : cases) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r) << c.name;
    // Searched in the whole chain, since the reason may be in a cause below the top message.
    EXPECT_NE(r.error().chain().find(c.reason), std::string::npos) << c.name << ": " << r.error().chain();
  }
  // Nothing at all, a key cut short, one with extra bytes, one with another algorithm mark, and
  // one with a space inside. White space is forgiven around a key but not within it.
  for (const std::string& bad :
       {std::string(), std::string("RWQzRQf3"), kMinisignPublicKey + "AAAA", "RUQ" + kMinisignPublicKey.substr(3),
        std::string("RWQz RQf3b7KzSFwah9YZjRZLarpi4VUKNfyyUHjPvHIKTYVM9szn7CJY")}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
  const std::string another = public_key_line(generate_secret_key().public_key());
  // Empty and blank items between semicolons are skipped, so this list holds two keys.
  auto two = parse_public_keys(" ; " + kMinisignPublicKey + ";" + another + ";");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  // One unreadable item refuses the whole list, and the message names it. Dropping it silently
  // would leave a list shorter than its writer believes.
  auto bad_item = parse_public_keys(kMinisignPublicKey + ";RWQnope");
  ASSERT_FALSE(bad_item);
  EXPECT_EQ(bad_item.error().message, "the key RWQnope cannot be read");
}

TEST(ReleaseSignature, ReleaseStampFields) {
  // Fields may come in any order. Timestamp and platform are required and must not be empty, while
  // a missing version reads as empty text. The number is taken strictly: the largest 64-bit value
  // passes, one more does not, and neither does a sign, a letter or a trailing space. A repeated
  // field is refused even though one of the two could be picked, so two readers cannot disagree
  // about which counts.
  struct Case {
    std::string comment;
    std::optional<ReleaseStamp> stamp;  // nullopt: refused
  } cases[] = {
      {kComment, ReleaseStamp{1767052800, "windows", "2.0.1"}},
      {"version:3\tplatform:linux\ttimestamp:0", ReleaseStamp{0, "linux", "3"}},
      // minisign's own fields beside ours are ignored; a field without a colon too.
      {"timestamp:5\tfile:manifest.json\thashed\tplatform:linux", ReleaseStamp{5, "linux", ""}},
      {"timestamp:18446744073709551615\tplatform:linux", ReleaseStamp{18446744073709551615u, "linux", ""}},
      {"timestamp:18446744073709551616\tplatform:linux", std::nullopt},
      {"timestamp:-1\tplatform:linux", std::nullopt},
      {"timestamp:12x\tplatform:linux", std::nullopt},
      {"timestamp:\tplatform:linux", std::nullopt},
      {"timestamp:1 \tplatform:linux", std::nullopt},
      {"platform:linux\tversion:1", std::nullopt},
      {"timestamp:1\tversion:1", std::nullopt},
      {"timestamp:1\tplatform:", std::nullopt},
      {"timestamp:9\tplatform:linux\ttimestamp:1", std::nullopt},
      {"timestamp:1\tplatform:linux\tplatform:windows", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_release_stamp(c.comment);
    if (c.stamp) {
      ASSERT_TRUE(r) << c.comment << ": " << r.error().chain();
      EXPECT_EQ(*r, *c.stamp) << c.comment;
      // Writing the stamp and reading it again must give the same stamp, also when the version is
      // empty.
      EXPECT_EQ(*parse_release_stamp(release_stamp_text(*r)), *r);
    } else {
      EXPECT_FALSE(r) << c.comment;
    }
  }
}

// Key files with a password use scrypt with limits of their own; these are small so the
// test is quick (minisign's own are exercised by the publish tool's tests).
TEST(ReleaseSignature, SecretKeyFiles) {
  SecretKey key = generate_secret_key();
  const KeySealing sealing{"correct horse", 16384, 8 * 1024 * 1024};
  auto sealed = key.to_file_text(sealing);
  ASSERT_TRUE(sealed);
  auto opened = parse_secret_key(*sealed, std::string("correct horse"));
  ASSERT_TRUE(opened) << opened.error().chain();
  // The public key stands for the whole key here: if it matches, the file was opened correctly.
  EXPECT_EQ(opened->public_key(), key.public_key());

  // One trailing space makes it another password, so the password is not trimmed.
  auto wrong = parse_secret_key(*sealed, std::string("correct horse "));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "the password does not open the key");
  // No password and a wrong password give different errors, so a caller can tell whether to ask
  // for one or to ask again.
  auto none = parse_secret_key(*sealed, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the key is sealed with a password");

  auto plain = key.to_file_text(std::nullopt);
  ASSERT_TRUE(plain);
  // A password for a key that has none does no harm, so a caller may pass one without looking at
  // the file first.
  auto read = parse_secret_key(*plain, std::string("ignored: the key has no password"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->public_key(), key.public_key());

  // One character changed in the middle of the key material, in both kinds of file.
  for (const std::string* text : {&*sealed, &*plain}) {
    std::string damaged = *text;
    std::size_t at = damaged.find('\n') + 150;
    // The character is sure to change, and the text stays valid base64, so the failure comes from
    // the key's content and not from decoding.
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    auto r = parse_secret_key(damaged, std::string("correct horse"));
    ASSERT_FALSE(r);
    // In a sealed file, damage and a wrong password look alike after unsealing, so they share a
    // message. Without a password, only damage is left as the reason.
    EXPECT_EQ(r.error().message, text == &*sealed ? "the password does not open the key" : "the key is damaged");
  }
  // The last two are the public key, alone and under a comment line. Handing over the wrong half
  // of the pair is reported as not being a secret key.
  for (const std::string& bad : {std::string(""), std::string("untrusted comment: x\n"), kMinisignPublicKey,
                                "untrusted comment: x\n" + kMinisignPublicKey + "\n"}) {
    auto r = parse_secret_key(bad, std::nullopt);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "the key is not a minisign secret key") << bad;
  }
  // A limit of 2 to the power of 40 is far beyond what can be used, and the caller gets an error
  // instead of a file.
  auto endless = key.to_file_text(KeySealing{"pw", std::uint64_t(1) << 40, 8 * 1024 * 1024});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "the key's password could not be applied");
}

TEST(ReleaseSignature, InstalledSignatureGoesWithTheRecord) {
  ScratchDir dir;
  Manifest m;
  m.version = "1";
  SecretKey key = generate_secret_key();
  // The signed text is not the record's JSON. This test is about storing the signature beside the
  // record and reading its stamp, not about verifying it.
  const std::string signature =
      signature_to_text(*key.sign("manifest text", release_stamp_text({42, "linux", "1"})));
  ASSERT_TRUE(write_installed(dir.path(), m, signature));
  EXPECT_EQ(read_all(installed_signature_path(dir.path())), signature);
  // The stamp comes out of the stored signature's trusted comment; the manifest record has no
  // timestamp or platform.
  EXPECT_EQ(read_installed_stamp(dir.path()), (ReleaseStamp{42, "linux", "1"}));
  // An unsigned record takes the old signature away with the old record.
  ASSERT_TRUE(write_installed(dir.path(), m));
  // If the old file stayed, its stamp would be taken for that of the new, unsigned release.
  EXPECT_FALSE(std::filesystem::exists(installed_signature_path(dir.path())));
  EXPECT_FALSE(read_installed_stamp(dir.path()));
  // Puts both files back, so that the removal has a record and a signature to take away.
  ASSERT_TRUE(write_installed(dir.path(), m, signature));
  ASSERT_TRUE(remove_installed(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(installed_record_path(dir.path())));
  EXPECT_FALSE(std::filesystem::exists(installed_signature_path(dir.path())));
  EXPECT_TRUE(remove_installed(dir.path()));  // nothing there is no failure
  write_all(installed_signature_path(dir.path()), "garbage\n");
  // A signature file that cannot be read gives no stamp, the same answer as no file.
  EXPECT_FALSE(read_installed_stamp(dir.path()));
}

}  // namespace
}  // namespace kestrune
