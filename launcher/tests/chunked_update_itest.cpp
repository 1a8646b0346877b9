// Chunked releases end to end: published by the publisher's own code into a folder, served
// by a static web server on loopback with byte ranges, installed and patched by the update
// flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "platform/text.h"
#include "text/catalog.h"
#include "publish/publish.h"
#include "support/folder_server.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"
#include "update/update_flow.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using update_test::FolderServer;
using update_test::read_all;
using update_test::write_all;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that compresses, as much game data does.
std::string records(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "asset " + std::to_string(rng() % 5000) + " of kind " + std::to_string(rng() % 7) + "\n";
  s.resize(n);
  return s;
}

using Files = std::map<std::string, std::string>;

const Entry& entry_of(const Manifest& m, const std::string& path) {
  for (const auto& e : m.files)
    if (e.path == path) return e;
  throw std::runtime_error("no entry " + path);
}

// A release folder, its server, and a data directory whose launcher is already current.
struct Chunked {
  test::ScratchDir dir{"kestrune-chunked-test"};
  fs::path out = dir.path() / "out";
  fs::path launcher = dir.path() / "app" / "kestrune-launcher";
  fs::path data = dir.path() / "data";
  FolderServer server{out};
  int version = 0;

  Chunked() {
    write_all(launcher, "launcher program");
    fs::create_directories(data);
  }
  fs::path game() const { return game_dir(data); }

  // Publishes `files` as the next release, with chunk sizes small enough that these files
  // have many chunks and several packs.
  Manifest publish(const Files& files, bool chunks = true) {
    const fs::path src = dir.path() / ("src" + std::to_string(++version));
    for (const auto& [path, content] : files) write_all(src / path, content);
    publish::Options o;
    o.game_dir = src;
    o.game = "game.bin";
    o.launcher = launcher;
    o.version = std::to_string(version) + ".0";
    o.platform = "linux";
    o.out = out;
    o.store.chunker = {1024, 4096, 16384};
    o.store.pack_target = 64 * 1024;
    o.chunks = chunks;
    auto s = publish::publish_release(o);
    EXPECT_TRUE(s) << (s ? "" : s.error().chain());
    return s ? s->manifest : Manifest{};
  }

  UpdateConfig config(const std::string& base = {}) {
    UpdateConfig c;
    c.data_dir = data;
    c.base_url = base.empty() ? server.base_url() : base;
    c.platform = "linux";
    c.settings.download.connect_timeout = std::chrono::milliseconds(2000);
    c.settings.download.low_speed_time = std::chrono::seconds(5);
    c.self.running_program = [this] { return Result<fs::path>(launcher); };
    c.self.restart = [](const fs::path&, const std::vector<std::string>&) -> Result<void> {
      return fail("must not restart");
    };
    return c;
  }

  std::vector<UpdateState> run(const UpdateConfig& c) {
    server.reset_counts();
    auto [tx, rx] = UpdateChannel::make();
    run_update(c, tx, Redraw{});
    std::vector<UpdateState> out;
    while (auto m = rx.try_receive()) out.push_back(std::move(*m));
    return out;
  }
  std::vector<UpdateState> run() { return run(config()); }

  void expect_installed(const Files& files, const Manifest& m) {
    for (const auto& [path, content] : files) EXPECT_EQ(read_all(game() / path), content) << path;
    EXPECT_EQ(read_installed(data), m);
  }
};

std::string outcome(const std::vector<UpdateState>& msgs) {
  if (msgs.empty()) return "<nothing>";
  if (auto* f = std::get_if<Failed>(&msgs.back())) return "Failed: " + text::told(f->error);
  if (std::holds_alternative<Ready>(msgs.back())) return "Ready";
  return "<other>";
}

Files first_release() {
  return {{"game.bin", random_text(20'000, 1)},
          {"data/a.pak", random_text(600'000, 2)},
          {"data/text.dat", records(300'000, 3)},
          {"data/b.pak", random_text(200'000, 4)}};
}

// The second: the pack changed in two places, the game rebuilt, a file renamed.
Files second_release() {
  Files f = first_release();
  std::string& a = f["data/a.pak"];
  a.insert(300'000, random_text(3000, 5));
  a[500'000] = static_cast<char>(a[500'000] ^ 1);
  f["game.bin"] = random_text(20'000, 6);
  f["data/b2.pak"] = f["data/b.pak"];
  f.erase("data/b.pak");
  return f;
}

TEST(ChunkedUpdate, InstallsThenPatchesWithOnlyTheChangedChunks) {
  Chunked c;
  const Files v1 = first_release();
  const Manifest m1 = c.publish(v1);
  for (const auto& e : m1.files) EXPECT_FALSE(e.chunks.empty()) << e.path;

  auto msgs = c.run();
  ASSERT_EQ(outcome(msgs), "Ready");
  c.expect_installed(v1, m1);
  std::uint64_t raw = 0;
  for (const auto& [p, content] : v1) raw += content.size();
  // Compressible data travels in fewer bytes than it has; no whole blob is fetched.
  EXPECT_LT(c.server.bytes_sent("chunks/packs/"), raw - 100'000);
  EXPECT_EQ(c.server.requests("blobs/"), 0);

  const Files v2 = second_release();
  const Manifest m2 = c.publish(v2);
  msgs = c.run();
  ASSERT_EQ(outcome(msgs), "Ready");
  c.expect_installed(v2, m2);
  EXPECT_FALSE(fs::exists(c.game() / "data/b.pak"));
  // The new game and the chunks around the two edits; the renamed file comes from disk.
  const std::uint64_t packs = c.server.bytes_sent("chunks/packs/");
  EXPECT_GT(packs, 20'000u);
  EXPECT_LT(packs, 20'000u + 6 * 16'384);
  EXPECT_EQ(c.server.requests("blobs/"), 0);
  // Progress counts the bytes that travel, up to the total it announced.
  const auto* last = std::get_if<Downloading>(&msgs[msgs.size() - 2]);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->done, last->total);
  EXPECT_EQ(last->total, packs);

  // One changed byte in an installed file costs the chunk around it.
  std::string damaged = v2.at("data/a.pak");
  damaged[123'456] = static_cast<char>(damaged[123'456] ^ 0x80);
  write_all(c.game() / "data/a.pak", damaged);
  ASSERT_EQ(outcome(c.run()), "Ready");
  EXPECT_EQ(read_all(c.game() / "data/a.pak"), v2.at("data/a.pak"));
  EXPECT_GT(c.server.bytes_sent("chunks/packs/"), 0u);
  EXPECT_LE(c.server.bytes_sent("chunks/packs/"), 2 * 16'384u);
}

TEST(ChunkedUpdate, APartFileKeepsWhatItHoldsRight) {
  Chunked c;
  const Files v1 = first_release();
  const Manifest m1 = c.publish(v1);
  // What a run killed at 60 % of the pack left, and a byte it got wrong before that.
  std::string part = v1.at("data/a.pak").substr(0, 360'000);
  part[100'000] = static_cast<char>(part[100'000] ^ 1);
  write_all(c.game() / "data/a.pak.part", part);
  ASSERT_EQ(outcome(c.run()), "Ready");
  c.expect_installed(v1, m1);
  // Everything but a.pak, a.pak's last 40 %, and the chunk with the wrong byte.
  std::uint64_t others = 0;
  for (const auto& [p, content] : v1)
    if (p != "data/a.pak") others += content.size();
  EXPECT_LT(c.server.bytes_sent("chunks/packs/"), others + 240'000 + 3 * 16'384);
  EXPECT_GT(c.server.bytes_sent("chunks/packs/"), others / 2 + 240'000);
}

// A release of whole blobs only: a part file an earlier run left goes on with a range
// request, its kept bytes hashed first; a server without ranges sends it all again, and a
// kept beginning that was wrong costs one failed attempt, after which it starts over.
TEST(ChunkedUpdate, AWholeBlobResumesFromItsPartFile) {
  struct Case {
    const char* name;
    FolderServer::Fault fault;
    std::uint64_t sent_at_most;  // of a.pak's 600,000 bytes
    std::uint64_t sent_at_least;
  };
  const Case cases[] = {
      {"resumed", FolderServer::Fault::None, 240'000, 240'000},
      {"no ranges", FolderServer::Fault::NoRanges, 600'000, 600'000},
  };
  for (const auto& k : cases) {
    Chunked c;
    const Files v1 = first_release();
    const Manifest m1 = c.publish(v1, /*chunks=*/false);
    const std::string blob = "blobs/" + entry_of(m1, "data/a.pak").sha256;
    ASSERT_TRUE(entry_of(m1, "data/a.pak").chunks.empty());
    write_all(c.game() / "data/a.pak.part", v1.at("data/a.pak").substr(0, 360'000));
    c.server.set_fault(blob, k.fault);
    ASSERT_EQ(outcome(c.run()), "Ready") << k.name;
    c.expect_installed(v1, m1);
    const std::uint64_t sent = c.server.bytes_sent(blob);
    EXPECT_LE(sent, k.sent_at_most) << k.name;
    EXPECT_GE(sent, k.sent_at_least) << k.name;
  }
  // A kept beginning that does not belong to the file.
  Chunked c;
  const Files v1 = first_release();
  const Manifest m1 = c.publish(v1, /*chunks=*/false);
  std::string wrong = v1.at("data/a.pak").substr(0, 360'000);
  wrong[10] = static_cast<char>(wrong[10] ^ 1);
  write_all(c.game() / "data/a.pak.part", wrong);
  testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(c.run()), "Failed: data/a.pak arrived damaged; try again");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(c.game() / "data/a.pak.part"));
  EXPECT_FALSE(fs::exists(c.game() / "game.bin")) << "nothing is renamed";
  ASSERT_EQ(outcome(c.run()), "Ready");
  c.expect_installed(v1, m1);
}

// A release that fails to arrive leaves the installed one whole; a server without ranges
// still serves the whole blobs.
TEST(ChunkedUpdate, FaultsLeaveTheInstalledReleaseWhole) {
  struct Case {
    const char* name;
    std::string prefix;
    FolderServer::Fault fault;
    std::string says;  // the outcome, or how its message ends
  };
  const Case cases[] = {
      {"damaged chunk", "chunks/packs/", FolderServer::Fault::FlipByte, " arrived damaged; try again"},
      {"lying pack", "chunks/packs/", FolderServer::Fault::Shorter, " arrived damaged; try again"},
      {"damaged chunk list", "chunks/lists/", FolderServer::Fault::FlipByte, " arrived damaged; try again"},
      {"packs missing", "chunks/packs/", FolderServer::Fault::Unavailable, "Failed: could not download "},
      // Every pack this patch needs is new and wanted whole: no range is asked for.
      {"no ranges", "chunks/packs/", FolderServer::Fault::NoRanges, "Ready"},
  };
  for (const auto& k : cases) {
    Chunked c;
    const Files v1 = first_release();
    const Manifest m1 = c.publish(v1);
    ASSERT_EQ(outcome(c.run()), "Ready") << k.name;
    const Manifest m2 = c.publish(second_release());
    c.server.set_fault(k.prefix, k.fault);
    testing::internal::CaptureStderr();
    const std::string got = outcome(c.run());
    const std::string log = testing::internal::GetCapturedStderr();
    if (k.says == "Ready") {
      EXPECT_EQ(got, "Ready") << k.name << ": " << log;
      c.expect_installed(second_release(), m2);
      continue;
    }
    EXPECT_TRUE(got.starts_with("Failed: ")) << k.name << ": " << got;
    if (k.says.starts_with("Failed: ")) EXPECT_TRUE(got.starts_with(k.says)) << k.name << ": " << got;
    else EXPECT_TRUE(got.ends_with(k.says)) << k.name << ": " << got;
    // Nothing was renamed: the first release is there, whole, and still recorded.
    c.expect_installed(v1, m1);
    EXPECT_FALSE(fs::exists(c.game() / "data/b2.pak")) << k.name;
  }
}

// A repair wants one chunk out of a pack; a server that answers every range with the whole
// file gets asked for the file's blob instead.
TEST(ChunkedUpdate, AServerWithoutRangesServesTheWholeBlob) {
  Chunked c;
  const Files v1 = first_release();
  const Manifest m1 = c.publish(v1);
  ASSERT_EQ(outcome(c.run()), "Ready");
  std::string damaged = v1.at("data/a.pak");
  damaged[200'000] = static_cast<char>(damaged[200'000] ^ 4);
  write_all(c.game() / "data/a.pak", damaged);
  c.server.set_fault("chunks/packs/", FolderServer::Fault::NoRanges);
  testing::internal::CaptureStderr();
  ASSERT_EQ(outcome(c.run()), "Ready");
  const std::string log = testing::internal::GetCapturedStderr();
  c.expect_installed(v1, m1);
  EXPECT_EQ(c.server.requests("blobs/"), 1);
  EXPECT_NE(log.find("does not serve byte ranges"), std::string::npos) << log;
}

TEST(ChunkedUpdate, AFailingMirrorIsLeftForTheNext) {
  struct Case {
    const char* name;
    bool first_reached;  // the first address answers the manifest, then fails the rest
  };
  for (const Case k : {Case{"first not reached", false}, Case{"first fails the files", true}}) {
    Chunked c;
    const Files v1 = first_release();
    const Manifest m1 = c.publish(v1);
    FolderServer broken(c.out);
    broken.set_fault("chunks/", FolderServer::Fault::Unavailable);
    broken.set_fault("blobs/", FolderServer::Fault::Unavailable);
    UpdateConfig cfg = c.config(k.first_reached ? broken.base_url()
                                                : "http://127.0.0.1:" + std::to_string(update_test::closed_port()));
    cfg.mirror_urls = {c.server.base_url()};
    ASSERT_EQ(outcome(c.run(cfg)), "Ready") << k.name;
    c.expect_installed(v1, m1);
    EXPECT_EQ(broken.requests("linux/manifest.json"), k.first_reached ? 1 : 0) << k.name;
    EXPECT_EQ(c.server.requests("linux/manifest.json"), k.first_reached ? 0 : 1) << k.name;
    EXPECT_GT(c.server.bytes_sent("chunks/packs/"), 0u) << k.name;
  }
}

TEST(ChunkedUpdate, TooLittleFreeSpaceChangesNothing) {
  Chunked c;
  const Files v1 = first_release();
  c.publish(v1);
  std::uint64_t need = 0;
  for (const auto& [p, content] : v1) need += content.size();
  UpdateConfig cfg = c.config();
  std::vector<fs::path> asked;
  cfg.free_space = [&](const fs::path& p) -> Result<std::uint64_t> {
    asked.push_back(p);
    return need - 1;
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(c.run(cfg)), "Failed: Not enough disk space: the update needs " + size_text(need) + ", " +
                                     size_text(need - 1) + " is free");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, std::vector<fs::path>{c.game()});
  EXPECT_FALSE(fs::exists(c.game()));
  EXPECT_FALSE(fs::exists(installing_record_path(c.data)));
  EXPECT_EQ(c.server.requests("chunks/"), 0);
  // Exactly enough is enough.
  cfg.free_space = [&](const fs::path&) -> Result<std::uint64_t> { return need; };
  EXPECT_EQ(outcome(c.run(cfg)), "Ready");
}

// A launcher that reads format 1 only sees the same release without the chunk lists' key,
// and installs it from the whole-file blobs that are still published beside the chunks.
TEST(ChunkedUpdate, ALauncherThatKnowsNoChunksInstallsFromBlobs) {
  Chunked c;
  const Files v1 = first_release();
  Manifest m1 = c.publish(v1);
  const std::string published = read_all(c.out / "linux" / "manifest.json");
  ASSERT_NE(published.find("\"chunks\""), std::string::npos);
  for (auto& e : m1.files) e.chunks.clear();
  write_all(c.out / "linux" / "manifest.json", manifest_to_pretty_json(m1));
  ASSERT_EQ(outcome(c.run()), "Ready");
  c.expect_installed(v1, m1);
  EXPECT_EQ(c.server.requests("chunks/"), 0);
  EXPECT_EQ(c.server.requests("blobs/"), static_cast<int>(v1.size()));
}

}  // namespace
}  // namespace kestrune
