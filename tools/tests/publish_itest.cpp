// kestrune-publish run as a real program, and the update flow installing what it wrote.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "manifest/chunks.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "manifest/signing.h"
#include "platform/sha256.h"
#include "support/scratch_dir.h"
#include "update/update_flow.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, const std::string& content, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
}

#ifdef _WIN32
// cmd.exe: the test's arguments hold no double quotes or percent signs.
std::string quote(const std::string& s) { return "\"" + s + "\""; }
#else
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
#endif

struct ToolRun {
  int code = -1;
  std::string output;
};

ToolRun run_command(std::string cmd) {
  cmd += " 2>&1";
  ToolRun r;
#ifdef _WIN32
  // cmd /c drops the outermost pair of quotes of a line that starts with one.
  cmd = "\"" + cmd + "\"";
  FILE* p = ::_popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) r.output += buf;
  r.code = p ? ::_pclose(p) : -1;
  // The C runtime's text mode turns the tool's line ends into "\r\n" on the way.
  std::erase(r.output, '\r');
#else
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) r.output += buf;
  int status = p ? ::pclose(p) : -1;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return r;
}

ToolRun publish(const std::vector<std::string>& args) {
  std::string cmd = quote(std::string(KESTRUNE_BIN_DIR) + "/kestrune-publish");
  for (const auto& a : args) cmd += " " + quote(a);
  return run_command(cmd);
}

// A game folder with a nested file, an executable, an empty file, and a launcher beside it.
struct Release {
  test::ScratchDir scratch{"kestrune-publish-test"};
  fs::path game = scratch.path() / "game";
  fs::path out = scratch.path() / "out";
  fs::path launcher = scratch.path() / "tools" / "kestrune-launcher";
  std::error_code link_error;  // set when the system refused to make a link
  Release() {
    write_all(game / "bin" / "game", "#!/bin/sh\necho hi\n", true);
    write_all(game / "data" / "levels" / "one.pak", std::string(100'000, 'L'));
    write_all(game / "readme.txt", "read me");
    write_all(game / "empty.dat", "");
    write_all(launcher, "launcher bytes", true);
  }
  std::vector<std::string> args(const std::string& version = "1.4") const {
    return {"--game-dir", game.string(), "--game", "bin/game", "--launcher", launcher.string(), "--version", version,
            "--note", "First note", "--note", "Second note", "--platform", "linux", "--out", out.string()};
  }
};

// Every file under a folder with its content and modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = {read_all(e.path()), e.last_write_time()};
  return out;
}

TEST(Publish, WritesACheckedManifestAndContentAddressedBlobs) {
  Release rel;
  ToolRun r = publish(rel.args());
  ASSERT_EQ(r.code, 0) << r.output;
  std::string text = read_all(rel.out / "linux" / "manifest.json");
  auto m = parse_manifest(text);
  ASSERT_TRUE(m) << m.error().chain();
  EXPECT_EQ(text, manifest_to_pretty_json(*m));
  EXPECT_EQ(m->version, "1.4");
  EXPECT_EQ(m->notes, (std::vector<std::string>{"First note", "Second note"}));
  EXPECT_EQ(m->game, "bin/game");
  std::vector<std::string> paths;
  for (const auto& e : m->files) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"bin/game", "data/levels/one.pak", "empty.dat", "readme.txt"}));
  for (const auto& e : m->files) {
    std::string content = read_all(rel.game / e.path);
    EXPECT_EQ(e.size, content.size()) << e.path;
    EXPECT_EQ(e.sha256, sha256_hex(content.data(), content.size())) << e.path;
    EXPECT_EQ(read_all(rel.out / "blobs" / e.sha256), content) << e.path;
#ifndef _WIN32  // the flag comes from mode bits, which Windows does not keep
    EXPECT_EQ(e.executable, e.path == "bin/game") << e.path;
#endif
  }
  EXPECT_EQ(m->launcher.path, "kestrune-launcher");
#ifndef _WIN32
  EXPECT_TRUE(m->launcher.executable);
#endif
  EXPECT_EQ(read_all(rel.out / "blobs" / m->launcher.sha256), "launcher bytes");
  EXPECT_FALSE(fs::exists(rel.out / "windows"));
}

TEST(Publish, SecondRunChangesNothingAndOldBlobsStay) {
  Release rel;
  ASSERT_EQ(publish(rel.args()).code, 0);
  auto before = snapshot(rel.out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show in the times
  ToolRun again = publish(rel.args());
  ASSERT_EQ(again.code, 0) << again.output;
  EXPECT_EQ(snapshot(rel.out), before);

  // A new release beside the old: the old blobs stay for launchers still on it.
  write_all(rel.game / "readme.txt", "read me, version two");
  ASSERT_EQ(publish(rel.args("1.5")).code, 0);
  auto after = snapshot(rel.out);
  for (const auto& [path, value] : before) {
    if (path.rfind("blobs/", 0) == 0) {
      EXPECT_EQ(after.at(path), value) << path;
    }
  }
  auto blobs = [](const auto& files) {
    return std::count_if(files.begin(), files.end(), [](const auto& f) { return *fs::path(f.first).begin() == "blobs"; });
  };
  EXPECT_EQ(blobs(after), blobs(before) + 1);
}

TEST(Publish, RefusesWhatCannotBeInstalledSafely) {
  struct Case {
    const char* name;
    std::function<void(Release&, std::vector<std::string>&)> arrange;
    std::string says;
  } cases[] = {
      {"link to a file outside",
       [](Release& r, auto&) { fs::create_symlink(r.launcher, r.game / "data" / "outside", r.link_error); },
       "the link data/outside leads outside the game folder"},
      {"link to a folder outside",
       [](Release& r, auto&) { fs::create_directory_symlink(r.scratch.path() / "tools", r.game / "tools", r.link_error); },
       "the link tools leads outside the game folder"},
      {"link to a folder inside",
       [](Release& r, auto&) { fs::create_directory_symlink(r.game / "data", r.game / "d", r.link_error); },
       "the link d does not point to a file"},
      {"game path that leaves", [](Release&, auto& a) { a[3] = "../tools/kestrune-launcher"; },
       "the game executable ../tools/kestrune-launcher is not a path inside the game folder"},
      {"game not in the folder", [](Release&, auto& a) { a[3] = "bin/missing"; },
       "the game executable bin/missing is not a file in"},
#ifndef _WIN32  // on Windows a backslash separates folders: no file has one in its name
      {"name with a backslash", [](Release& r, auto&) { write_all(r.game / "a\\b", "x"); },
       "the manifest names a path outside the game directory: a\\b"},
#endif
      {"output inside the folder", [](Release& r, auto& a) { a.back() = (r.game / "out").string(); },
       "lies inside the game folder"},
      {"unknown platform", [](Release&, auto& a) { a[a.size() - 3] = "mac"; }, "--platform must be linux or windows"},
      {"missing version", [](Release&, auto& a) { a.erase(a.begin() + 6, a.begin() + 8); }, "--version is required"},
  };
  for (const auto& c : cases) {
    Release rel;
    auto args = rel.args();
    c.arrange(rel, args);
    if (rel.link_error) continue;  // Windows lets only privileged users make links, Wine none
    ToolRun r = publish(args);
    EXPECT_NE(r.code, 0) << c.name;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(fs::exists(rel.out / "linux" / "manifest.json")) << c.name;
  }
}

TEST(Publish, LinkToAFileInsideIsPublishedAsThatFile) {
  Release rel;
  fs::create_symlink(rel.game / "readme.txt", rel.game / "README", rel.link_error);
  if (rel.link_error) GTEST_SKIP() << "this system makes no symbolic links: " << rel.link_error.message();
  ASSERT_EQ(publish(rel.args()).code, 0);
  auto m = parse_manifest(read_all(rel.out / "linux" / "manifest.json"));
  ASSERT_TRUE(m);
  auto it = std::find_if(m->files.begin(), m->files.end(), [](const Entry& e) { return e.path == "README"; });
  ASSERT_NE(it, m->files.end());
  EXPECT_EQ(it->sha256, sha256_hex("read me", 7));
}

// Runs the update flow against a release folder served on loopback.
UpdateState install(const fs::path& out, const fs::path& data_dir, const fs::path& launcher,
                    std::optional<std::vector<PublicKey>> keys = std::nullopt) {
  httplib::Server server;
  EXPECT_TRUE(server.set_mount_point("/", out.string()));
  int port = server.bind_to_any_port("127.0.0.1");
  EXPECT_GT(port, 0);
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  UpdateConfig c;
  c.data_dir = data_dir;
  c.base_url = "http://127.0.0.1:" + std::to_string(port);
  c.platform = "linux";
  c.self.running_program = [&] { return Result<fs::path>(launcher); };  // already current
  c.self.restart = [](const fs::path&, const std::vector<std::string>&) -> Result<void> {
    return fail("must not restart");
  };
  c.release_keys = std::move(keys);
  auto [tx, rx] = UpdateChannel::make();
  UpdateState last = run_update(c, tx, Redraw{});
  server.stop();
  t.join();
  return last;
}

std::string failure_of(const UpdateState& s) {
  return std::holds_alternative<Failed>(s) ? std::get<Failed>(s).error.message : "";
}

std::string noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The line that says what a release adds.
std::string adds_line(const std::string& output) {
  auto at = output.find("the release adds ");
  return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n += it->is_regular_file();
  return n;
}

TEST(Publish, ChunksAreStoredOnceAndTheToolSaysWhatAReleaseAdds) {
  Release rel;
  write_all(rel.game / "data" / "big.pak", noise(1'000'000, 1));
  ToolRun first = publish(rel.args());
  ASSERT_EQ(first.code, 0) << first.output;
  auto m = parse_manifest(read_all(rel.out / "linux" / "manifest.json"));
  ASSERT_TRUE(m);
  for (const auto& e : m->files) EXPECT_EQ(e.chunks.empty(), e.size == 0) << e.path;
  EXPECT_TRUE(m->launcher.chunks.empty());
  const std::size_t packs = files_in(rel.out / "chunks" / "packs");
  EXPECT_GE(packs, 1u);

  // Nothing new: nothing added.
  ToolRun again = publish(rel.args());
  EXPECT_EQ(adds_line(again.output), "the release adds 0 bytes: 0 bytes in 0 new blobs, 0 bytes of new chunks in "
                                     "0 new packs (0 bytes compressed), 0 bytes of chunk lists")
      << again.output;

  // One changed byte in the big file: its blob, one chunk of at most 128 KiB in one new
  // pack, and its new list.
  std::string big = noise(1'000'000, 1);
  big[500'000] = static_cast<char>(big[500'000] ^ 1);
  write_all(rel.game / "data" / "big.pak", big);
  ToolRun patch = publish(rel.args("1.5"));
  ASSERT_EQ(patch.code, 0) << patch.output;
  EXPECT_NE(adds_line(patch.output).find("1.0 MB in 1 new blobs"), std::string::npos) << patch.output;
  EXPECT_EQ(files_in(rel.out / "chunks" / "packs"), packs + 1);
  auto m2 = parse_manifest(read_all(rel.out / "linux" / "manifest.json"));
  ASSERT_TRUE(m2);
  std::uintmax_t smallest = UINTMAX_MAX;
  for (const auto& e : fs::directory_iterator(rel.out / "chunks" / "packs")) smallest = std::min(smallest, e.file_size());
  EXPECT_LE(smallest, 128u * 1024 + 1024) << "the new pack holds the one new chunk";
  for (std::size_t i = 0; i < m2->files.size(); ++i)
    EXPECT_EQ(m2->files[i].chunks == m->files[i].chunks, m2->files[i].path != "data/big.pak") << m2->files[i].path;
}

// prune --keep keeps what the kept releases need, and --dry-run only says what would go.
TEST(Publish, PruneRemovesOnlyWhatNoKeptReleaseNeeds) {
  Release rel;
  for (int v = 1; v <= 3; ++v) {
    write_all(rel.game / "data" / "big.pak", noise(300'000, static_cast<unsigned>(v)));
    ASSERT_EQ(publish(rel.args("1." + std::to_string(v))).code, 0);
  }
  auto before = snapshot(rel.out);
  ToolRun dry = publish({"prune", "--out", rel.out.string(), "--keep", "2", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.output;
  EXPECT_EQ(snapshot(rel.out), before) << "a dry run removes nothing";
  EXPECT_NE(dry.output.find("would remove linux/releases/000001.json"), std::string::npos) << dry.output;

  ToolRun real = publish({"prune", "--out", rel.out.string(), "--keep", "2"});
  ASSERT_EQ(real.code, 0) << real.output;
  // The same list, said as done.
  std::string said = dry.output;
  for (std::size_t at; (at = said.find("would remove")) != std::string::npos;) said.replace(at, 12, "removed");
  EXPECT_EQ(real.output, said);
  EXPECT_FALSE(fs::exists(rel.out / "linux" / "releases" / "000001.json"));
  EXPECT_TRUE(fs::exists(rel.out / "linux" / "releases" / "000002.json"));
  // Release 1.2 and 1.3 still install from what is left; 1.1's own big.pak blob is gone.
  for (const char* record : {"000002.json", "000003.json"}) {
    auto m = parse_manifest(read_all(rel.out / "linux" / "releases" / record));
    ASSERT_TRUE(m);
    for (const auto& e : m->files) {
      EXPECT_TRUE(fs::exists(rel.out / "blobs" / e.sha256)) << e.path;
      if (e.chunks.empty()) continue;
      auto list = decode_chunk_list(read_all(rel.out / "chunks" / "lists" / e.chunks));
      ASSERT_TRUE(list) << e.path;
      for (const auto& p : list->packs) EXPECT_TRUE(fs::exists(rel.out / "chunks" / "packs" / digest_hex(p.sha256)));
    }
  }
  EXPECT_FALSE(fs::exists(rel.out / "blobs" / sha256_hex(noise(300'000, 1).data(), 300'000)));
  test::ScratchDir data{"kestrune-publish-test"};
  UpdateState last = install(rel.out, data.path(), rel.launcher);
  ASSERT_TRUE(std::holds_alternative<Ready>(last)) << failure_of(last);
  EXPECT_EQ(read_all(game_dir(data.path()) / "data" / "big.pak"), noise(300'000, 3));

  ToolRun refused = publish({"prune", "--out", rel.out.string(), "--keep", "0"});
  EXPECT_EQ(refused.code, 2);
}

TEST(Publish, UpdateFlowInstallsWhatItPublishes) {
  Release rel;
  ASSERT_EQ(publish(rel.args()).code, 0);
  test::ScratchDir data{"kestrune-publish-test"};
  UpdateState last = install(rel.out, data.path(), rel.launcher);
  ASSERT_TRUE(std::holds_alternative<Ready>(last)) << failure_of(last);
  for (const char* p : {"bin/game", "data/levels/one.pak", "readme.txt", "empty.dat"})
    EXPECT_EQ(read_all(game_dir(data.path()) / p), read_all(rel.game / p)) << p;
#ifndef _WIN32  // Windows keeps no mode bits
  struct stat st {};
  ASSERT_EQ(::stat((game_dir(data.path()) / "bin/game").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_EQ(read_all(installed_record_path(data.path())), read_all(rel.out / "linux" / "manifest.json"));
}

std::vector<std::string> with_sign(std::vector<std::string> args, const fs::path& key) {
  args.push_back("--sign");
  args.push_back(key.string());
  return args;
}

// The stamp of the signature that was published, read without checking it.
ReleaseStamp published_stamp(const Release& rel) {
  auto sig = parse_signature(read_all(rel.out / "linux" / "manifest.json.minisig"));
  EXPECT_TRUE(sig);
  auto stamp = sig ? parse_release_stamp(sig->trusted_comment) : Result<ReleaseStamp>(fail("no signature"));
  EXPECT_TRUE(stamp);
  return stamp ? *stamp : ReleaseStamp{};
}

// Sets KESTRUNE_SIGN_PASSWORD for the tool runs of one scope.
struct SignPassword {
  explicit SignPassword(const std::string& password) { ::setenv("KESTRUNE_SIGN_PASSWORD", password.c_str(), 1); }
  ~SignPassword() { ::unsetenv("KESTRUNE_SIGN_PASSWORD"); }
};

TEST(Publish, SignedReleaseInstallsOnALauncherThatTrustsTheKey) {
  Release rel;
  SecretKey key = generate_secret_key();
  const fs::path key_file = rel.scratch.path() / "studio.key";
  write_all(key_file, *key.to_file_text(std::nullopt));
  ToolRun r = publish(with_sign(rel.args(), key_file));
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("signed with key " + key_id_text(key.id())), std::string::npos) << r.output;
  const std::string manifest = read_all(rel.out / "linux" / "manifest.json");
  auto sig = parse_signature(read_all(rel.out / "linux" / "manifest.json.minisig"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->algorithm, SignatureAlgorithm::Prehashed);
  EXPECT_TRUE(signature_verifies(*sig, manifest, key.public_key()));
  const ReleaseStamp first = published_stamp(rel);
  EXPECT_EQ(first.platform, "linux");
  EXPECT_EQ(first.version, "1.4");
  EXPECT_GT(first.timestamp, 1'700'000'000u);

  test::ScratchDir data{"kestrune-publish-test"};
  UpdateState last = install(rel.out, data.path(), rel.launcher, std::vector<PublicKey>{key.public_key()});
  ASSERT_TRUE(std::holds_alternative<Ready>(last)) << failure_of(last);
  EXPECT_EQ(read_all(installed_signature_path(data.path())), read_all(rel.out / "linux" / "manifest.json.minisig"));

  // Nothing new: the signature stays. A new release: a new signature, never stamped before
  // the one it replaces, even within the same second.
  auto before = snapshot(rel.out);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(publish(with_sign(rel.args(), key_file)).code, 0);
  EXPECT_EQ(snapshot(rel.out), before);
  write_all(rel.game / "readme.txt", "read me, version two");
  ASSERT_EQ(publish(with_sign(rel.args("1.5"), key_file)).code, 0);
  EXPECT_GT(published_stamp(rel).timestamp, first.timestamp);
  EXPECT_TRUE(std::holds_alternative<Ready>(install(rel.out, data.path(), rel.launcher,
                                                    std::vector<PublicKey>{key.public_key()})));

  // Published again without a key: the old signature would not match, so it goes.
  write_all(rel.game / "readme.txt", "read me, version three");
  r = publish(rel.args("1.6"));
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(fs::exists(rel.out / "linux" / "manifest.json.minisig"));
  test::ScratchDir fresh{"kestrune-publish-test"};
  EXPECT_EQ(failure_of(install(rel.out, fresh.path(), rel.launcher, std::vector<PublicKey>{key.public_key()})),
            "the release is not signed");
}

TEST(Publish, AKeyThatDoesNotOpenPublishesNothing) {
  SecretKey key = generate_secret_key();
  // Small scrypt limits keep the test quick; the file format is the one minisign writes.
  const std::string sealed = *key.to_file_text(KeySealing{"right password", 16384, 8 * 1024 * 1024});
  std::string damaged = *key.to_file_text(std::nullopt);
  damaged[damaged.find('\n') + 150] ^= 1;
  struct Case {
    const char* name;
    std::string key_text;  // empty: no key file at all
    std::optional<std::string> password;
    std::string says;
  } cases[] = {
      {"wrong password", sealed, "wrong password",
       "the password in KESTRUNE_SIGN_PASSWORD does not open the signing key"},
      {"no password", sealed, std::nullopt, "is sealed with a password: set KESTRUNE_SIGN_PASSWORD"},
      {"damaged key", damaged, std::nullopt, "cannot be used: the key is"},
      {"not a key", "untrusted comment: a public key\nRWQzRQf3b7KzSFwah9YZjRZLarpi4VUKNfyyUHjPvHIKTYVM9szn7CJY\n",
       std::nullopt, "cannot be used: the key is not a minisign secret key"},
      {"no key file", "", std::nullopt, "cannot be read"},
  };
  for (const auto& c : cases) {
    Release rel;
    const fs::path key_file = rel.scratch.path() / "studio.key";
    if (!c.key_text.empty()) write_all(key_file, c.key_text);
    std::optional<SignPassword> env;
    if (c.password) env.emplace(*c.password);
    ToolRun r = publish(with_sign(rel.args(), key_file));
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(fs::exists(rel.out)) << c.name << ": nothing is published";
  }
}

#ifndef _WIN32
// Debian's minisign, both ways: what it signs installs, what the tool signs it verifies.
bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

TEST(Publish, MinisignInterop) {
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
  Release rel;
  const fs::path dir = rel.scratch.path();
  ToolRun made = run_command("minisign -G -W -p " + quote((dir / "plain.pub").string()) + " -s " +
                             quote((dir / "plain.key").string()));
  ASSERT_EQ(made.code, 0) << made.output;
  // minisign asks for the password twice; it reads it from standard input when that is no terminal.
  made = run_command("printf 'open sesame\nopen sesame\n' | minisign -G -p " + quote((dir / "sealed.pub").string()) +
                     " -s " + quote((dir / "sealed.key").string()));
  ASSERT_EQ(made.code, 0) << made.output;
  auto public_line = [&](const char* name) {
    std::string text = read_all(dir / name);
    return text.substr(text.find('\n') + 1, 56);
  };

  for (const char* name : {"plain", "sealed"}) {
    std::optional<SignPassword> env;
    if (std::string(name) == "sealed") env.emplace("open sesame");
    ToolRun r = publish(with_sign(rel.args(), dir / (std::string(name) + ".key")));
    ASSERT_EQ(r.code, 0) << name << ": " << r.output;
    ToolRun verified = run_command("minisign -V -p " + quote((dir / (std::string(name) + ".pub")).string()) + " -m " +
                                   quote((rel.out / "linux" / "manifest.json").string()));
    EXPECT_EQ(verified.code, 0) << name << ": " << verified.output;
    EXPECT_NE(verified.output.find("Trusted comment: timestamp:"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("\tplatform:linux\tversion:1.4"), std::string::npos) << verified.output;
  }

  // minisign signs a release that the tool published unsigned, in both forms; the launcher
  // trusting that key installs it.
  for (const char* legacy : {"", " -l"}) {
    Release unsigned_rel;
    ASSERT_EQ(publish(unsigned_rel.args()).code, 0);
    const std::string comment = "timestamp:1767052800\tplatform:linux\tversion:1.4";
    const fs::path manifest = unsigned_rel.out / "linux" / "manifest.json";
    ToolRun s = run_command("minisign -S" + std::string(legacy) + " -s " + quote((dir / "plain.key").string()) +
                            " -m " + quote(manifest.string()) + " -t \"$(printf '" + comment + "')\"");
    ASSERT_EQ(s.code, 0) << s.output;
    test::ScratchDir data{"kestrune-publish-test"};
    UpdateState last = install(unsigned_rel.out, data.path(), unsigned_rel.launcher,
                               std::vector<PublicKey>{*parse_public_key(public_line("plain.pub"))});
    EXPECT_TRUE(std::holds_alternative<Ready>(last)) << legacy << ": " << failure_of(last);
    // Another studio's key is not trusted.
    test::ScratchDir other{"kestrune-publish-test"};
    EXPECT_EQ(failure_of(install(unsigned_rel.out, other.path(), unsigned_rel.launcher,
                                 std::vector<PublicKey>{*parse_public_key(public_line("sealed.pub"))})),
              "the release is signed by a key this launcher does not trust");
  }
}
#endif

}  // namespace
}  // namespace kestrune
