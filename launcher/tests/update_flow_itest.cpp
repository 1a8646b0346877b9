// The update flow against a real release server on loopback.
#include "update/update_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/self_replace.h"
#include "platform/sha256.h"
#include "update/body_writer.h"
#include "support/release_server.h"
#include "support/fake_environment.h"
#include "support/scratch_dir.h"
#include "support/scratch_entry.h"
#include "text/catalog.h"

namespace kestrune {
namespace {

using namespace update_test;
using test::ScratchDir;

const ReleaseFile kLauncher{"kestrune-launcher", "launcher program v1", true};

// One data directory, one server, and a launcher file that already matches kLauncher.
struct Fixture {
  ScratchDir dir;
  ReleaseServer server;
  std::filesystem::path running = dir.path() / "bin" / "kestrune-launcher";
  std::vector<std::filesystem::path> restarted;
  std::vector<std::string> restart_args;
  int redraws = 0;

  Fixture() {
    write_all(running, kLauncher.content);
    std::filesystem::create_directories(data());  // made by the launcher at start-up
  }

  std::filesystem::path data() const { return dir.path() / "data"; }
  std::filesystem::path game() const { return game_dir(data()); }

  UpdateConfig config() {
    UpdateConfig c;
    c.data_dir = data();
    c.base_url = server.base_url();
    c.program_args = {"--shot", "1", "a b.png"};
    c.platform = "linux";
    c.settings.download.connect_timeout = std::chrono::milliseconds(2000);
    c.settings.download.low_speed_time = std::chrono::seconds(5);
    c.self.running_program = [this] { return Result<std::filesystem::path>(running); };
    c.self.restart = [this](const std::filesystem::path& p, const std::vector<std::string>& args) -> Result<void> {
      restarted.push_back(p);
      restart_args = args;
      return {};
    };
    return c;
  }

  // Runs the flow and returns every message it sent, in order.
  std::vector<UpdateState> run(const UpdateConfig& c) {
    redraws = 0;
    auto [tx, rx] = UpdateChannel::make();
    UpdateState last = run_update(c, tx, Redraw([this] { ++redraws; }));
    std::vector<UpdateState> out;
    while (auto m = rx.try_receive()) out.push_back(std::move(*m));
    EXPECT_FALSE(out.empty());
    if (!out.empty()) {
      EXPECT_EQ(out.back(), last);
    }
    EXPECT_EQ(redraws, static_cast<int>(out.size())) << "one redraw per message";
    return out;
  }
  std::vector<UpdateState> run() { return run(config()); }

  Manifest release(const std::string& version, const std::vector<ReleaseFile>& files) {
    Manifest m = make_manifest(version, files, kLauncher);
    publish(server, "linux", m, files, kLauncher);
    return m;
  }
};

std::string failed_text(const std::vector<UpdateState>& msgs) {
  if (msgs.empty() || !std::holds_alternative<Failed>(msgs.back())) return "<not failed>";
  return text::told(std::get<Failed>(msgs.back()).error);
}

std::size_t count_downloading(const std::vector<UpdateState>& msgs) {
  std::size_t n = 0;
  for (const auto& m : msgs) n += std::holds_alternative<Downloading>(m);
  return n;
}

TEST(UpdateFlow, FreshInstallDownloadsRecordsAndReportsProgress) {
  Fixture f;
  std::string big(200'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  std::vector<ReleaseFile> files = {{"bin/game", "#!/bin/sh\necho game\n", true}, {"data/big.pak", big}, {"empty", ""}};
  Manifest m = f.release("1.0", files);

  auto msgs = f.run();
  ASSERT_EQ(msgs.back(), UpdateState(Ready{m, false}));
  for (const auto& file : files) EXPECT_EQ(read_all(f.game() / file.path), file.content) << file.path;
  EXPECT_FALSE(std::filesystem::exists(f.game() / "data/big.pak.part"));
#ifndef _WIN32  // Windows keeps no mode bits: the executable flag has no effect there
  struct stat st {};
  ASSERT_EQ(::stat((f.game() / "bin/game").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((f.game() / "data/big.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
#endif
  EXPECT_EQ(read_all(installed_record_path(f.data())), manifest_to_pretty_json(m));

  // Progress rises block by block to the total of the needed list, never past a block.
  const std::uint64_t total = files[0].content.size() + big.size();
  std::uint64_t last = 0;
  ASSERT_GE(count_downloading(msgs), 4u);  // 200,000 bytes cannot come in fewer than 4 blocks
  for (const auto& msg : msgs) {
    if (auto* d = std::get_if<Downloading>(&msg)) {
      EXPECT_EQ(d->total, total);
      EXPECT_GT(d->done, last);
      EXPECT_LE(d->done - last, 65536u);
      last = d->done;
    }
  }
  EXPECT_EQ(last, total);
  EXPECT_TRUE(f.restarted.empty());
}

TEST(UpdateFlow, WrongLengthOrContentArrivesDamaged) {
  struct Case {
    Fault fault;
    const char* name;
  } cases[] = {{Fault::ExtraByte, "one byte more"},
               {Fault::MissingByte, "one byte fewer"},
               {Fault::ChangedByte, "one byte changed"}};
  for (const auto& c : cases) {
    Fixture f;
    std::vector<ReleaseFile> files = {{"game.bin", "game"}, {"data/a.pak", std::string(70'000, 'a')}};
    Manifest m = f.release("1.0", files);
    f.server.set_fault(m.files[1].sha256, c.fault);
    testing::internal::CaptureStderr();
    auto msgs = f.run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_text(msgs), "data/a.pak arrived damaged; try again") << c.name;
    EXPECT_EQ(err, "update failed: data/a.pak arrived damaged; try again\n") << c.name;
    // Nothing is renamed: the file before it waits in its part file, the damaged one never
    // reaches its name.
    EXPECT_FALSE(std::filesystem::exists(f.game() / "game.bin")) << c.name;
    EXPECT_EQ(read_all(f.game() / "game.bin.part"), "game") << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.game() / "data/a.pak")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(f.game() / "data/a.pak.part")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(installed_record_path(f.data()))) << c.name;

    // Once the server mends it, the next run truncates the part file and installs.
    f.server.set_fault(m.files[1].sha256, Fault::None);
    msgs = f.run();
    EXPECT_EQ(msgs.back(), UpdateState(Ready{m, false})) << c.name;
    EXPECT_EQ(read_all(f.game() / "data/a.pak"), files[1].content) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.game() / "data/a.pak.part")) << c.name;
  }
}

TEST(UpdateFlow, TransportFailuresOfABlob) {
  struct Case {
    Fault fault;
    std::string message;
    bool cause_expected;
  } cases[] = {
      {Fault::CloseMidBody, "the download of data/a.pak stopped", true},
      {Fault::NotFound, "could not download data/a.pak", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    Manifest m = f.release("1.0", {{"game.bin", "game"}, {"data/a.pak", std::string(300'000, 'z')}});
    f.server.set_fault(m.files[1].sha256, c.fault);
    testing::internal::CaptureStderr();
    auto msgs = f.run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_text(msgs), c.message);
    EXPECT_EQ(err.rfind("update failed: " + c.message + ": ", 0), 0u) << err;
    EXPECT_FALSE(std::filesystem::exists(f.game() / "data/a.pak"));
  }
}

TEST(UpdateFlow, SeveralAtOnceOverFewKeptConnectionsAndErrorsInManifestOrder) {
  for (std::size_t connections : {1u, 4u}) {
    SCOPED_TRACE("connections: " + std::to_string(connections));
    // Many small files and a few of several blocks: every one arrives, over no more
    // connections than allowed, the manifest and launcher requests included.
    {
      Fixture f;
      std::vector<ReleaseFile> files;
      for (int i = 0; i < 24; ++i) files.push_back({"small/" + std::to_string(i), std::string(100 + i, 'a' + i % 26)});
      for (int i = 0; i < 3; ++i) files.push_back({"big/" + std::to_string(i), std::string(150'000 + i, 'A' + i)});
      Manifest m = f.release("1.0", files);
      UpdateConfig c = f.config();
      c.settings.connections = connections;
      auto msgs = f.run(c);
      ASSERT_EQ(msgs.back(), UpdateState(Ready{m, false}));
      for (const auto& file : files) EXPECT_EQ(read_all(f.game() / file.path), file.content) << file.path;
      EXPECT_LE(f.server.connections(), static_cast<int>(connections));
    }
    // The earlier file's failure is the one reported, though a later one fails first; no
    // file is installed, as nothing is renamed before every file is there.
    {
      Fixture f;
      std::vector<ReleaseFile> files = {{"a", "first"},
                                        {"b.pak", std::string(400'000, 'b')},
                                        {"c", "third"},
                                        {"d", "fourth"},
                                        {"e", "fifth"}};
      Manifest m = f.release("1.0", files);
      f.server.set_fault(m.files[1].sha256, Fault::CloseMidBody);
      f.server.set_delay(m.files[1].sha256, std::chrono::milliseconds(100));
      f.server.set_fault(m.files[3].sha256, Fault::NotFound);
      UpdateConfig c = f.config();
      c.settings.connections = connections;
      testing::internal::CaptureStderr();
      auto msgs = f.run(c);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(failed_text(msgs), "the download of b.pak stopped");
      for (const char* name : {"a", "b.pak", "c", "d", "e"}) EXPECT_FALSE(std::filesystem::exists(f.game() / name)) << name;
    }
  }
}

TEST(BodyWriter, BodiesThroughAFewBlocksArriveWholeAndAFailedOneStopsAlone) {
  ScratchDir dir;
  auto root = Folder::open_root(dir.path(), "the test folder", /*create=*/false);
  ASSERT_TRUE(root && *root);
  const Folder& folder = **root;
  std::uint64_t reported = 0;
  // Two blocks for three workers: every append beyond them waits for a worker.
  std::atomic<int> settled{0};
  auto owned = std::make_unique<BodyWriter>([&](std::uint64_t n) { reported += n; }, [&] { ++settled; }, 2, 3);
  BodyWriter& writer = *owned;
  auto part = [&](const std::string& name) {
    return [&folder, name]() { return folder.create_part(name, false, Error("could not write " + name)); };
  };

  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) bodies.push_back(std::string(50'000 + 40'000 * i, static_cast<char>('a' + i)));
  bodies[2][70'000] = 'X';
  std::vector<BodyWriter::FileId> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(writer.open(part("body" + std::to_string(i))));
  const auto failing = writer.open([] { return Result<PartFile>(fail("no room")); });
  const auto empty_whole = writer.open(part("empty-whole"));
  const auto empty_cut = writer.open(part("empty-cut"));
  // Bodies arrive interleaved, in pieces of odd sizes, as transfers in flight deliver them.
  std::vector<std::size_t> at(6, 0);
  bool failing_refused = false;
  for (bool more = true; more;) {
    more = false;
    for (int i = 0; i < 6; ++i) {
      std::size_t n = std::min<std::size_t>(7'919 * (i + 1), bodies[i].size() - at[i]);
      if (n == 0) continue;
      EXPECT_TRUE(writer.append(ids[i], bodies[i].data() + at[i], n));
      at[i] += n;
      more = true;
    }
    failing_refused = failing_refused || !writer.append(failing, bodies[5].data(), 70'000);
  }
  for (auto id : ids) writer.close(id, true);
  writer.close(failing, false);
  writer.close(empty_whole, true);
  writer.close(empty_cut, false);

  std::uint64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    auto out = writer.wait(ids[i]);
    ASSERT_FALSE(out.error) << i;
    ASSERT_TRUE(out.part) << i;
    EXPECT_EQ(out.written, bodies[i].size()) << i;
    EXPECT_EQ(out.sha256, sha256_hex(bodies[i].data(), bodies[i].size())) << i;
    ASSERT_TRUE(out.part->flush_and_close());
    EXPECT_EQ(read_all(dir.path() / ("body" + std::to_string(i))), bodies[i]) << i;
    total += bodies[i].size();
  }
  auto failed = writer.wait(failing);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "no room");
  EXPECT_FALSE(failed.part);
  EXPECT_TRUE(failing_refused) << "a failed body's transfer is told to stop";
  EXPECT_TRUE(writer.wait(empty_whole).part) << "a whole empty body still gets its file";
  EXPECT_FALSE(writer.wait(empty_cut).part);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty-cut"));
  EXPECT_EQ(reported, total);
  EXPECT_FALSE(writer.take(ids[0])) << "an outcome is handed out once";
  owned.reset();  // the workers are done
  EXPECT_EQ(settled.load(), 9);
}

TEST(UpdateFlow, NoFileAfterAFailedReplaceIsInstalled) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "game"}, {"blocked", "bytes"}, {"later.pak", "later"}});
  // A folder with content where a file belongs: the rename into place fails.
  write_all(f.game() / "blocked" / "inside", "x");
  testing::internal::CaptureStderr();
  auto msgs = f.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "could not replace " + (f.game() / "blocked").string());
  EXPECT_EQ(err.rfind("update failed: could not replace ", 0), 0u) << err;
  EXPECT_EQ(read_all(f.game() / "game.bin"), "game");
  EXPECT_FALSE(std::filesystem::exists(f.game() / "later.pak"));
  EXPECT_FALSE(std::filesystem::exists(installed_record_path(f.data())));
}

TEST(UpdateFlow, OnlyFilesThatAreNotCurrentAreDownloaded) {
  Fixture f;
  std::vector<ReleaseFile> files = {{"game.bin", "game v2"}, {"same.pak", "same content"}, {"changed.pak", "abcdef"}};
  Manifest m = f.release("2.0", files);
  write_all(f.game() / "same.pak", "same content");
  write_all(f.game() / "changed.pak", "abcdeX");  // right size, one byte changed
  auto msgs = f.run();
  ASSERT_EQ(msgs.back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(f.server.hits("/blobs/" + m.files[1].sha256), 0);
  EXPECT_EQ(f.server.hits("/blobs/" + m.files[2].sha256), 1);
  EXPECT_EQ(f.server.hits("/blobs/" + m.files[0].sha256), 1);
  EXPECT_EQ(read_all(f.game() / "changed.pak"), "abcdef");
  auto* last = std::get_if<Downloading>(&msgs[msgs.size() - 2]);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->total, 7u + 6u);
}

TEST(UpdateFlow, EmptyNeededListStillRecordsTheRelease) {
  Fixture f;
  std::vector<ReleaseFile> files = {{"game.bin", "game"}, {"x/y.dat", "y"}};
  Manifest m = f.release("3.0", files);
  for (const auto& s : files) write_all(f.game() / s.path, s.content);
  write_all(installed_record_path(f.data()), "stale text");
  auto msgs = f.run();
  EXPECT_EQ(count_downloading(msgs), 0u);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs.back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(read_all(installed_record_path(f.data())), manifest_to_pretty_json(m));

  // Once the record names the release, a run that finds everything in place writes nothing;
  // a record that reads back as another release is written again.
  write_all(installed_record_path(f.data()), manifest_to_pretty_json(m) + "\n  ");
  f.redraws = 0;
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(read_all(installed_record_path(f.data())), manifest_to_pretty_json(m) + "\n  ");
  Manifest other = m;
  other.version = "2.9";
  write_all(installed_record_path(f.data()), manifest_to_pretty_json(other));
  f.redraws = 0;
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(read_all(installed_record_path(f.data())), manifest_to_pretty_json(m));
}

TEST(UpdateFlow, FilesOfTheOldReleaseAbsentFromTheNewAreRemoved) {
  Fixture f;
  Manifest old_release = make_manifest("1.0", {{"game.bin", "old"}, {"kept.pak", "kept"}, {"gone.pak", "gone"}}, kLauncher);
  ASSERT_TRUE(write_installed(f.data(), old_release));
  write_all(f.game() / "game.bin", "old");
  write_all(f.game() / "kept.pak", "kept");
  write_all(f.game() / "gone.pak", "gone");
  write_all(f.game() / "unlisted.txt", "the player's own file");
  Manifest m = f.release("2.0", {{"game.bin", "new"}, {"kept.pak", "kept"}});
  auto msgs = f.run();
  ASSERT_EQ(msgs.back(), UpdateState(Ready{m, false}));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "gone.pak"));
  EXPECT_EQ(read_all(f.game() / "kept.pak"), "kept");
  EXPECT_EQ(read_all(f.game() / "game.bin"), "new");
  EXPECT_EQ(read_all(f.game() / "unlisted.txt"), "the player's own file");
  EXPECT_EQ(*read_installed(f.data()), m);
}

// Two entries for one file would leave one of them never current, fetched on every start.
TEST(UpdateFlow, AFileListedTwiceIsRefusedBeforeAnyDownload) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "g"}, {"d/x", "first"}, {"d//x", "second"}});
  testing::internal::CaptureStderr();
  auto msgs = f.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "the manifest lists one file twice: d/x and d//x");
  EXPECT_EQ(f.server.hits("/blobs/" + m.files[0].sha256), 0);
  EXPECT_FALSE(std::filesystem::exists(f.game()));
}

TEST(UpdateFlow, AnOldSpellingOfANewFileDoesNotDeleteIt) {
  Fixture f;
  Manifest old_release = make_manifest("1.0", {{"game.bin", "old"}, {"data//x.pak", "x"}}, kLauncher);
  ASSERT_TRUE(write_installed(f.data(), old_release));
  Manifest m = f.release("2.0", {{"game.bin", "new"}, {"data/x.pak", "x2"}});
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(read_all(f.game() / "data/x.pak"), "x2");
}

TEST(UpdateFlow, ServerNotReached) {
  for (bool installed : {false, true}) {
    Fixture f;
    Manifest old_release = make_manifest("0.9", {{"game.bin", "old"}}, kLauncher);
    if (installed) {
      ASSERT_TRUE(write_installed(f.data(), old_release));
    }
    UpdateConfig c = f.config();
    c.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    testing::internal::CaptureStderr();
    auto msgs = f.run(c);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(msgs.size(), 1u);
    if (installed) {
      EXPECT_EQ(msgs.back(), UpdateState(Ready{old_release, true}));
      EXPECT_EQ(err, "");
    } else {
      std::string text = failed_text(msgs);
      EXPECT_EQ(text.rfind("The update server could not be reached (", 0), 0u) << text;
      EXPECT_EQ(text.back(), ')');
      EXPECT_EQ(err, "update failed: " + text + "\n");
    }
  }
}

TEST(UpdateFlow, ManifestFailures) {
  struct Case {
    const char* name;
    std::string body;        // empty: no manifest at all (404)
    std::string message;     // the whole message, or its start when it ends in '('
  } cases[] = {
      {"missing manifest", "", "The update server could not be reached (the server answered 404)"},
      {"over the cap", std::string(kManifestCap + 1, ' '), "could not read the manifest"},
      {"not a manifest", "{}", "the manifest is not valid"},
      {"format 2", R"({"format": 2, "version": "9", "launcher": {"path": "l", "sha256": ")" + std::string(64, 'a') +
                       R"(", "size": 1}, "game": "g", "files": [{"path": "g", "sha256": ")" + std::string(64, 'a') +
                       R"(", "size": 1}]})",
       "this launcher reads release format 1, the update host sent format 2"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (!c.body.empty()) f.server.set_manifest("linux", c.body);
    testing::internal::CaptureStderr();
    auto msgs = f.run();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_text(msgs), c.message) << c.name;
  }
  // A manifest of exactly the cap is read (and then judged on its content).
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "g"}});
  std::string text = manifest_to_pretty_json(m);
  f.server.set_manifest("linux", text + std::string(kManifestCap - text.size(), ' '));
  auto msgs = f.run();
  EXPECT_EQ(msgs.back(), UpdateState(Ready{m, false}));
}

TEST(UpdateFlow, BaseUrlFromTheSettings) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "g"}});
  const LaunchSettings settings =
      read_launch_settings(test::fake_environment({{"KESTRUNE_UPDATE_URL", f.server.base_url() + "//"}}), {"--a"});
  const UpdateConfig from_settings = default_update_config(f.data(), settings);
  EXPECT_EQ(from_settings.base_url, f.server.base_url());
  EXPECT_EQ(from_settings.program_args, std::vector<std::string>{"--a"});
  UpdateConfig c = f.config();
  c.base_url = from_settings.base_url;
  EXPECT_EQ(manifest_url(c.base_url, "linux"), f.server.base_url() + "/linux/manifest.json");
  EXPECT_EQ(blob_url(c.base_url, m.files[0].sha256), f.server.base_url() + "/blobs/" + m.files[0].sha256);
  EXPECT_EQ(f.run(c).back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(f.server.hits("/linux/manifest.json"), 1);
}

// The launcher's own update inside the flow, with the running program pointed at a copy.
TEST(UpdateFlow, LauncherReplacedAndRestartedBeforeAnyGameFile) {
  Fixture f;
  const ReleaseFile new_launcher{"kestrune-launcher", "launcher program v2", true};
  std::vector<ReleaseFile> files = {{"game.bin", "game"}};
  Manifest m = make_manifest("2.0", files, new_launcher);
  publish(f.server, "linux", m, files, new_launcher);
  auto msgs = f.run();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs.back(), UpdateState(Restarting{}));
  EXPECT_EQ(read_all(f.running), new_launcher.content);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(f.running.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_EQ(f.restarted, std::vector<std::filesystem::path>{f.running});
  EXPECT_EQ(f.restart_args, (std::vector<std::string>{"--shot", "1", "a b.png"}));
  EXPECT_FALSE(std::filesystem::exists(launcher_download_path(f.running)));
  EXPECT_FALSE(std::filesystem::exists(f.game()));
  EXPECT_FALSE(std::filesystem::exists(installed_record_path(f.data())));
}

TEST(UpdateFlow, LauncherUpdateFailures) {
  const ReleaseFile new_launcher{"kestrune-launcher", "launcher program v2", true};
  std::vector<ReleaseFile> files = {{"game.bin", "game"}};
  struct Case {
    const char* name;
    std::function<void(Fixture&, UpdateConfig&, const Manifest&)> arrange;
    std::string message;
  } cases[] = {
      {"damaged download",
       [](Fixture& f, UpdateConfig&, const Manifest& m) { f.server.set_fault(m.launcher.sha256, Fault::ExtraByte); },
       "kestrune-launcher arrived damaged; try again"},
      {"path unknown",
       [](Fixture&, UpdateConfig& c, const Manifest&) {
         c.self.running_program = [] { return Result<std::filesystem::path>(fail("no such file")); };
       },
       "no such file"},
      {"replace fails",
       [](Fixture&, UpdateConfig& c, const Manifest&) {
         c.self.replace = [](const std::filesystem::path&, const std::filesystem::path&) -> Result<void> {
           return fail("Permission denied");
         };
       },
       "could not replace the launcher"},
      {"restart fails",
       [](Fixture&, UpdateConfig& c, const Manifest&) {
         c.self.restart = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
           return fail(Error("No such file").wrap("the new launcher did not start"));
         };
       },
       "the new launcher did not start"},
  };
  for (const auto& c : cases) {
    Fixture f;
    Manifest m = make_manifest("2.0", files, new_launcher);
    publish(f.server, "linux", m, files, new_launcher);
    UpdateConfig config = f.config();
    c.arrange(f, config, m);
    testing::internal::CaptureStderr();
    auto msgs = f.run(config);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_text(msgs), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(f.game())) << c.name << ": game files are not checked in that run";
    // Untouched, or (when the new one did not start) put back.
    EXPECT_EQ(read_all(f.running), kLauncher.content) << c.name;
    EXPECT_FALSE(std::filesystem::exists(replaced_program_path(f.running))) << c.name;
  }
}

TEST(UpdateFlow, LauncherAlreadyCurrentIsNotFetched) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "g"}});
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(f.server.hits("/blobs/" + m.launcher.sha256), 0);
  EXPECT_TRUE(f.restarted.empty());
  EXPECT_FALSE(std::filesystem::exists(launcher_download_path(f.running)));
}

TEST(UpdateFlow, NeededListKeepsManifestOrderWhenHashedInParallel) {
  ScratchDir dir;
  Manifest m;
  std::vector<std::string> expect;
  for (int i = 0; i < 40; ++i) {
    std::string content = "file " + std::to_string(i);
    m.files.push_back(entry_for("f" + std::to_string(i), content));
    if (i % 3 == 0) write_all(dir.path() / ("f" + std::to_string(i)), content);
    else expect.push_back("f" + std::to_string(i));
  }
  for (unsigned threads : {1u, 4u, 0u}) {
    auto plan = plan_update(m, {}, dir.path(), threads);
    ASSERT_TRUE(plan);
    std::vector<std::string> got;
    for (const auto& f : plan->needed) {
      got.push_back(f.entry.path);
      EXPECT_EQ(f.target, dir.path() / f.entry.path);
    }
    EXPECT_EQ(got, expect) << threads;
  }
  m.files[5].path = "../up";
  m.files[9].path = "/abs";
  auto bad = plan_update(m, {}, dir.path(), 4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the manifest names a path outside the game directory: ../up");
}

// A run cut short keeps installed.json: a start without the server still offers the last
// release that was wholly installed, and the next complete run still knows which of that
// release's files the new one drops.
TEST(UpdateFlow, AFailedRunKeepsTheOldRecordForPlayAndForStaleRemoval) {
  Fixture f;
  Manifest v1 = make_manifest(
      "1.0", {{"game.bin", "old game"}, {"data/a.pak", "old a"}, {"mods/old.dll", "an old plugin"}}, kLauncher);
  ASSERT_TRUE(write_installed(f.data(), v1));
  write_all(f.game() / "game.bin", "old game");
  write_all(f.game() / "data/a.pak", "old a");
  write_all(f.game() / "mods/old.dll", "an old plugin");
  Manifest v2 = f.release("2.0", {{"game.bin", "new game"}, {"data/a.pak", "new a"}});
  f.server.set_fault(v2.files[1].sha256, Fault::Unavailable);  // the second download
  testing::internal::CaptureStderr();
  auto msgs = f.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "could not download data/a.pak");
  // Nothing was renamed: the installed release is whole, and offered for play.
  ASSERT_TRUE(std::holds_alternative<Failed>(msgs.back()));
  EXPECT_EQ(std::get<Failed>(msgs.back()).installed, v1);
  EXPECT_EQ(read_all(f.game() / "game.bin"), "old game");
  EXPECT_EQ(read_all(f.game() / "mods/old.dll"), "an old plugin");
  EXPECT_EQ(read_installed(f.data()), v1);
  EXPECT_EQ(read_installing(f.data()), (std::vector<std::string>{"game.bin", "data/a.pak"}));

  UpdateConfig offline = f.config();
  offline.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
  EXPECT_EQ(f.run(offline), (std::vector<UpdateState>{Ready{v1, true}}));

  f.server.set_fault(v2.files[1].sha256, Fault::None);
  EXPECT_EQ(f.run().back(), UpdateState(Ready{v2, false}));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "mods/old.dll"));
  EXPECT_TRUE(std::filesystem::is_directory(f.game() / "mods")) << "folders are left to whoever made them";
  EXPECT_EQ(read_all(f.game() / "data/a.pak"), "new a");
  EXPECT_EQ(read_installed(f.data()), v2);
  EXPECT_FALSE(std::filesystem::exists(installing_record_path(f.data())));
}

// A release withdrawn while it was being installed: the files its unfinished run placed
// are named in installing.json only, and the next complete run removes them.
TEST(UpdateFlow, FilesLeftByAnUnfinishedRunOfAWithdrawnReleaseAreRemoved) {
  Fixture f;
  std::vector<ReleaseFile> v1_files = {{"game.bin", "game 1"}, {"data/a.pak", "a 1"}};
  Manifest v1 = f.release("1.0", v1_files);
  ASSERT_EQ(f.run().back(), UpdateState(Ready{v1, false}));
  Manifest v2 = f.release("2.0", {{"game.bin", "game 1"}, {"extra/new.pak", "new"}, {"data/a.pak", "a 2"}});
  f.server.set_fault(v2.files[2].sha256, Fault::NotFound);
  testing::internal::CaptureStderr();
  EXPECT_EQ(failed_text(f.run()), "could not download data/a.pak");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(f.game() / "extra/new.pak"));
  EXPECT_EQ(read_installing(f.data()), (std::vector<std::string>{"extra/new.pak", "data/a.pak"}));
  // As a run killed halfway through its renames would leave it.
  std::filesystem::rename(f.game() / "extra/new.pak.part", f.game() / "extra/new.pak");

  publish(f.server, "linux", v1, v1_files, kLauncher);
  EXPECT_EQ(f.run().back(), UpdateState(Ready{v1, false}));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "extra/new.pak"));
  EXPECT_EQ(read_all(f.game() / "data/a.pak"), "a 1");
  EXPECT_FALSE(std::filesystem::exists(installing_record_path(f.data())));

  // A run with nothing to change keeps the record it finds and writes no installing.json.
  EXPECT_EQ(f.run(), (std::vector<UpdateState>{Ready{v1, false}}));
  EXPECT_EQ(read_installed(f.data()), v1);
  EXPECT_FALSE(std::filesystem::exists(installing_record_path(f.data())));
}

// A run killed before its renames leaves part files that only installing.json accounts
// for: the next run removes the part files of entries its release drops, with them, and
// those of entries it keeps once every file is in place.
TEST(UpdateFlow, PartFilesOfAKilledRunGoWithTheFilesBeingInstalled) {
  Fixture f;
  std::vector<ReleaseFile> v1_files = {{"game.bin", "game 1"}, {"data/a.pak", "a 1"}};
  Manifest v1 = f.release("1.0", v1_files);
  ASSERT_EQ(f.run().back(), UpdateState(Ready{v1, false}));
  // As a run of a withdrawn 2.0, killed while it downloaded, would leave it.
  ASSERT_TRUE(write_installing(f.data(), {"extra/new.pak", "data/a.pak"}));
  write_all(f.game() / "extra/new.pak.part", "half of new");
  write_all(f.game() / "data/a.pak.part", "half of a 2");

  EXPECT_EQ(f.run().back(), UpdateState(Ready{v1, false}));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "extra/new.pak.part"));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "data/a.pak.part"));
  EXPECT_EQ(read_all(f.game() / "data/a.pak"), "a 1");
  EXPECT_FALSE(std::filesystem::exists(installing_record_path(f.data())));
}

// A run that fails before it has replaced anything leaves the installed release as it was,
// record included, so the game can still be played without the server.
TEST(UpdateFlow, FailureBeforeAnyReplacementKeepsTheOldRecord) {
  Fixture f;
  Manifest old_release = make_manifest("1.0", {{"game.bin", "old game"}}, kLauncher);
  ASSERT_TRUE(write_installed(f.data(), old_release));
  write_all(f.game() / "game.bin", "old game");
  Manifest m = f.release("2.0", {{"game.bin", "new game"}, {"extra.pak", "extra"}});
  f.server.set_fault(m.files[0].sha256, Fault::NotFound);
  testing::internal::CaptureStderr();
  auto msgs = f.run();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "could not download game.bin");
  EXPECT_EQ(read_all(f.game() / "game.bin"), "old game");
  auto kept = read_installed(f.data());
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, old_release);
}

// Every file below `dir` with its content, links not followed.
std::map<std::string, std::string> files_below(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto st = it->symlink_status();
    std::string key = it->path().lexically_relative(dir).generic_string();
    if (std::filesystem::is_symlink(st)) out[key] = "-> " + std::filesystem::read_symlink(it->path()).string();
    else if (std::filesystem::is_regular_file(st)) out[key] = read_all(it->path());
  }
  return out;
}

// The game folder as another program (or a hostile release) may leave it: links to folders
// and files outside it, a link or FIFO where a part file goes. Nothing is written or deleted
// through a link, and nothing outside the game folder changes.
TEST(UpdateFlow, NoWriteOrDeleteGoesThroughALink) {
  namespace fs = std::filesystem;
  using Arrange = std::function<std::error_code(const fs::path& game, const fs::path& outside)>;
  auto folder_link = [](const char* at) -> Arrange {
    return [at](const fs::path& game, const fs::path& outside) {
      std::error_code ec;
      fs::create_directories((game / at).parent_path(), ec);
      fs::create_directory_symlink(outside, game / at, ec);
      return ec;
    };
  };
  auto file_link = [](const char* at) -> Arrange {
    return [at](const fs::path& game, const fs::path& outside) {
      std::error_code ec;
      fs::create_directories((game / at).parent_path(), ec);
      fs::create_symlink(outside / "player.txt", game / at, ec);
      return ec;
    };
  };
  const std::string link_at = "the game folder holds a link at ";
  const std::string no_links = "; the update does not write through links";
  struct Case {
    const char* name;
    std::vector<ReleaseFile> installed;  // recorded as installed before the run
    std::vector<ReleaseFile> files;      // the release
    Arrange arrange;
    std::string message;                 // empty: Ready
  } cases[] = {
      {"folder link", {}, {{"game.bin", "g"}, {"mods/evil.txt", "evil"}}, folder_link("mods"),
       link_at + "mods" + no_links},
      {"folder link further in", {}, {{"game.bin", "g"}, {"a/b/c.txt", "c"}}, folder_link("a/b"),
       link_at + "a/b" + no_links},
      {"stale file through a folder link", {{"game.bin", "g1"}, {"mods/player.txt", "p"}}, {{"game.bin", "g2"}},
       folder_link("mods"), link_at + "mods" + no_links},
      {"part file is a link", {}, {{"game.bin", "g"}, {"data.pak", "d"}}, file_link("data.pak.part"),
       link_at + "data.pak.part" + no_links},
      {"target is a link", {}, {{"game.bin", "g"}, {"data.pak", "d"}}, file_link("data.pak"),
       link_at + "data.pak" + no_links},
#ifndef _WIN32
      {"part file is a FIFO", {}, {{"game.bin", "g"}, {"data.pak", "d"}},
       [](const fs::path& game, const fs::path&) {
         fs::create_directories(game);
         return std::error_code(::mkfifo((game / "data.pak.part").c_str(), 0644) == 0 ? 0 : errno,
                                std::generic_category());
       },
       "the game folder holds a special file at data.pak.part; the update writes only regular files"},
#endif
      {"stale link goes, its target stays", {{"game.bin", "g1"}, {"old.lnk", "x"}}, {{"game.bin", "g2"}},
       file_link("old.lnk"), ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    const fs::path outside = f.dir.path() / "outside";
    write_all(outside / "player.txt", "the player's own file");
    if (!c.installed.empty()) {
      ASSERT_TRUE(write_installed(f.data(), make_manifest("1.0", c.installed, kLauncher)));
    }
    if (auto ec = c.arrange(f.game(), outside)) {
      // Windows lets only privileged users make links, and Wine none at all.
      std::printf("%s: skipped, the link cannot be made here (%s)\n", c.name, ec.message().c_str());
      continue;
    }
    const auto before = files_below(outside);
    Manifest m = f.release("2.0", c.files);
    testing::internal::CaptureStderr();
    auto msgs = f.run();
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message.empty()) {
      EXPECT_EQ(msgs.back(), UpdateState(Ready{m, false})) << c.name << ": " << err;
      for (const auto& old : c.installed) {
        bool kept = std::any_of(c.files.begin(), c.files.end(), [&](const ReleaseFile& n) { return n.path == old.path; });
        if (!kept) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(f.game() / old.path))) << c.name << ": " << old.path;
        }
      }
    } else {
      EXPECT_EQ(failed_text(msgs), c.message) << c.name;
    }
    EXPECT_EQ(files_below(outside), before) << c.name;
    EXPECT_EQ(read_all(outside / "player.txt"), "the player's own file") << c.name;
  }
}

// The game folder itself may be a link (moved to another disk, say): the update goes
// through it, since where it lies is the player's choice.
TEST(UpdateFlow, TheGameFolderItselfMayBeALink) {
  Fixture f;
  const auto elsewhere = f.dir.path() / "other-disk" / "game";
  std::filesystem::create_directories(elsewhere);
  std::error_code ec;
  std::filesystem::create_directory_symlink(elsewhere, f.game(), ec);
  if (ec) GTEST_SKIP() << "the link cannot be made here: " << ec.message();
  Manifest m = f.release("1.0", {{"game.bin", "g"}, {"data/a.pak", "a"}});
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(read_all(elsewhere / "data/a.pak"), "a");
}

#ifndef _WIN32  // Windows keeps no mode bits
// A release that marks an unchanged file executable, or no longer, takes effect without a
// download.
// A part file holds the server's bytes before anyone knows they are the release's: it is
// the player's alone and never executable, whatever the entry says and whatever mode an
// older launcher's part file had, and takes the entry's mode only once its digest holds.
TEST(UpdateFlow, PartFilesAreThePlayersAloneUntilTheyHold) {
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
  };
  for (bool old_part : {false, true}) {
    SCOPED_TRACE(old_part ? "over an executable part file" : "fresh");
    Fixture f;
    std::vector<ReleaseFile> files = {{"bin/game", std::string(70'000, 'g'), true}, {"data/a.pak", "a"}};
    if (old_part) {  // longer than the entry: emptied, not gone on from
      write_all(f.game() / "bin/game.part", "#!/bin/sh\n" + std::string(80'000, '#'));
      ::chmod((f.game() / "bin/game.part").c_str(), 0755);
    }
    Manifest m = f.release("1.0", files);
    f.server.set_fault(m.files[0].sha256, Fault::ChangedByte);
    testing::internal::CaptureStderr();
    EXPECT_EQ(failed_text(f.run()), "bin/game arrived damaged; try again");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode_of(f.game() / "bin/game.part"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(f.game() / "bin/game"));

    f.server.set_fault(m.files[0].sha256, Fault::None);
    EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
    EXPECT_EQ(mode_of(f.game() / "bin/game"), 0755u);
    EXPECT_EQ(mode_of(f.game() / "data/a.pak"), 0644u);
  }
}

TEST(UpdateFlow, ExecutableFlagOfACurrentFileTakesEffect) {
  Fixture f;
  write_all(f.game() / "game.bin", "game");
  write_all(f.game() / "tool.sh", "tool");
  ::chmod((f.game() / "tool.sh").c_str(), 0755);
  Manifest m = f.release("1.0", {{"game.bin", "game", true}, {"tool.sh", "tool", false}});
  EXPECT_EQ(f.run(), (std::vector<UpdateState>{Ready{m, false}}));
  EXPECT_EQ(f.server.hits("/blobs/" + m.files[0].sha256), 0);
  struct stat st {};
  ASSERT_EQ(::stat((f.game() / "game.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((f.game() / "tool.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

// libcurl judges the speed over its last five seconds, so a stall after a burst fails some
// five seconds later than the low-speed time alone would say.
TEST(UpdateFlow, StalledBlobHitsTheTransferTimeOut) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "game"}, {"data/a.pak", std::string(300'000, 'z')}});
  f.server.set_fault(m.files[1].sha256, Fault::StallMidBody);
  UpdateConfig c = f.config();
  c.settings.download.low_speed_time = std::chrono::seconds(1);
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  auto msgs = f.run(c);
  auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "the download of data/a.pak stopped");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_FALSE(std::filesystem::exists(f.game() / "data/a.pak"));
  EXPECT_GT(count_downloading(msgs), 0u);  // the first half did arrive
}

// Faults of the manifest's own request below HTTP and in its redirects; none may yield an
// installed release.
TEST(UpdateFlow, ManifestTransportFaults) {
  Fixture f;
  Manifest m = make_manifest("1.0", {{"game.bin", "game"}}, kLauncher);
  // A manifest that a followed redirect to the local disk would find.
  const auto local = f.dir.path() / "local-manifest.json";
  write_all(local, manifest_to_pretty_json(m));
  const std::string text = manifest_to_pretty_json(m);
  struct Case {
    const char* name;
    std::string reply;
    ScriptedServer::Then then;
    std::string message;  // its start
  } cases[] = {
      {"reset before any reply", "", ScriptedServer::Then::Reset, "The update server could not be reached ("},
      {"reset during the body",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text.substr(0, text.size() / 2),
       ScriptedServer::Then::Reset, "could not read the manifest"},
      {"redirect to file", "HTTP/1.1 302 Found\r\nLocation: file://" + local.string() + "\r\nContent-Length: 0\r\n\r\n",
       ScriptedServer::Then::Reset, "The update server could not be reached ("},
      {"redirect to ftp", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1:" + std::to_string(closed_port()) +
                              "/m.json\r\nContent-Length: 0\r\n\r\n",
       ScriptedServer::Then::Reset, "The update server could not be reached ("},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.reply, c.then);
    UpdateConfig config = f.config();
    config.base_url = server.base_url();
    testing::internal::CaptureStderr();
    auto msgs = f.run(config);
    testing::internal::GetCapturedStderr();
    std::string failed = failed_text(msgs);
    EXPECT_EQ(failed.rfind(c.message, 0), 0u) << c.name << ": " << failed;
    EXPECT_EQ(server.connections(), 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(installed_record_path(f.data()))) << c.name;
  }
  // A body that stalls runs into the manifest's least pace: the server counts as not reached.
  ScriptedServer stalled("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                             text.substr(0, 10),
                         ScriptedServer::Then::Hold);
  UpdateConfig config = f.config();
  config.base_url = stalled.base_url();
  config.settings.release_files.low_speed_time = std::chrono::seconds(1);
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  auto msgs = f.run(config);
  auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs).rfind("The update server could not be reached (", 0), 0u) << failed_text(msgs);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Releases signed for a build with keys. The keys are the configuration's, so keyed and
// keyless behaviour run in the same program.
struct SignedFixture : Fixture {
  SecretKey key = generate_secret_key();
  UpdateConfig signed_config() {
    UpdateConfig c = config();
    c.release_keys = std::vector<PublicKey>{key.public_key()};
    return c;
  }
  // Publishes a release and its signature by `by` (the trusted key unless told otherwise).
  Manifest signed_release(const std::string& version, const std::vector<ReleaseFile>& files,
                          const ReleaseFile& launcher, std::uint64_t timestamp, const SecretKey* by = nullptr) {
    Manifest m = make_manifest(version, files, launcher);
    publish(server, "linux", m, files, launcher);
    server.set_signature("linux", signature_for(by ? *by : key, manifest_to_pretty_json(m),
                                                ReleaseStamp{timestamp, "linux", version}));
    return m;
  }
};

// Every file under a folder with its content; empty when there is no folder.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = read_all(e.path());
  return out;
}

TEST(SignedUpdate, SignedReleasesInstallAndKeepTheirSignature) {
  for (auto algorithm : {SignatureAlgorithm::Prehashed, SignatureAlgorithm::Legacy}) {
    SignedFixture f;
    // A second trusted key, as while keys are rotated: the release is signed by the new one.
    SecretKey next = generate_secret_key();
    UpdateConfig c = f.signed_config();
    c.release_keys->push_back(next.public_key());
    std::vector<ReleaseFile> files = {{"game.bin", "game v1"}, {"data/a.pak", "level data"}};
    Manifest m = make_manifest("1.0", files, kLauncher);
    publish(f.server, "linux", m, files, kLauncher);
    const std::string signature =
        signature_for(next, manifest_to_pretty_json(m), ReleaseStamp{1'767'052'800, "linux", "1.0"}, algorithm);
    f.server.set_signature("linux", signature);
    EXPECT_EQ(f.run(c).back(), UpdateState(Ready{m, false}));
    EXPECT_EQ(read_all(f.game() / "game.bin"), "game v1");
    EXPECT_EQ(read_all(installed_signature_path(f.data())), signature);
    EXPECT_EQ(read_installed_stamp(f.data()), (ReleaseStamp{1'767'052'800, "linux", "1.0"}));
  }
}

TEST(SignedUpdate, SameOrNewerStampsAreTakenAndReplaceTheKeptSignature) {
  SignedFixture f;
  Manifest v1 = f.signed_release("1.0", {{"game.bin", "v1"}}, kLauncher, 1000);
  EXPECT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v1, false}));
  // The same release again on the next start.
  EXPECT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v1, false}));
  Manifest v2 = f.signed_release("2.0", {{"game.bin", "v2"}}, kLauncher, 1001);
  EXPECT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v2, false}));
  EXPECT_EQ(read_installed_stamp(f.data())->timestamp, 1001u);
  EXPECT_EQ(read_all(f.game() / "game.bin"), "v2");
}

// Each refusal after a signed 1.0 is installed: 2.0 brings other game files and another
// launcher, so anything taken from it would show in the game folder or the launcher file.
TEST(SignedUpdate, RefusedReleasesChangeNothingAndTheInstalledOneStaysPlayable) {
  const ReleaseFile launcher_v2{"kestrune-launcher", "launcher program v2", true};
  const std::vector<ReleaseFile> files_v2 = {{"game.bin", "game v2"}, {"data/new.pak", "new level"}};
  const std::uint64_t t1 = 1'767'052'800;
  struct Case {
    const char* name;
    // Publishes 2.0 in some wrong way; `text` is what a good signature would cover.
    std::function<void(SignedFixture&, const std::string& text)> arrange;
    std::string message;
  } cases[] = {
      {"one byte changed in the manifest",
       [&](SignedFixture& f, const std::string& text) {
         std::string changed = text;
         changed[changed.find("Notes for")] = 'n';
         f.server.set_manifest("linux", changed);
       },
       "the release signature does not match"},
      {"signed by another key",
       [&](SignedFixture& f, const std::string& text) {
         f.server.set_signature("linux", signature_for(generate_secret_key(), text, {t1 + 10, "linux", "2.0"}));
       },
       "the release is signed by a key this launcher does not trust"},
      {"another key under the trusted key's id",
       [&](SignedFixture& f, const std::string& text) {
         SecretKey other = generate_secret_key();
         auto s = parse_signature(signature_for(other, text, {t1 + 10, "linux", "2.0"}));
         s->key_id = f.key.id();
         f.server.set_signature("linux", signature_to_text(*s));
       },
       "the release signature does not match"},
      {"trusted comment changed after signing",
       [&](SignedFixture& f, const std::string& text) {
         auto s = parse_signature(signature_for(f.key, text, {t1 + 10, "linux", "2.0"}));
         s->trusted_comment = release_stamp_text({t1 + 99, "linux", "2.0"});
         f.server.set_signature("linux", signature_to_text(*s));
       },
       "the release signature does not match"},
      {"not a signature",
       [&](SignedFixture& f, const std::string&) { f.server.set_signature("linux", "<html>gone</html>\n"); },
       "the release signature does not match"},
      {"longer than any signature",
       [&](SignedFixture& f, const std::string& text) {
         std::string padded = signature_for(f.key, text, {t1 + 10, "linux", "2.0"});
         f.server.set_signature("linux", padded + std::string(kSignatureCap, '\n'));
       },
       "the release signature does not match"},
      {"missing signature",
       [&](SignedFixture& f, const std::string&) { f.server.set_signature("linux", std::nullopt); },
       "the release is not signed"},
      {"signed for another platform",
       [&](SignedFixture& f, const std::string& text) {
         f.server.set_signature("linux", signature_for(f.key, text, {t1 + 10, "windows", "2.0"}));
       },
       "the release is signed for another platform (windows)"},
      {"older than the installed release",
       [&](SignedFixture& f, const std::string& text) {
         f.server.set_signature("linux", signature_for(f.key, text, {t1 - 1, "linux", "2.0"}));
       },
       "the update host offered an older release than the one installed"},
      {"comment without a timestamp",
       [&](SignedFixture& f, const std::string& text) {
         auto s = f.key.sign(text, "platform:linux\tversion:2.0");
         f.server.set_signature("linux", signature_to_text(*s));
       },
       "the release signature does not say its time and platform"},
  };
  for (const auto& c : cases) {
    SignedFixture f;
    Manifest v1 = f.signed_release("1.0", {{"game.bin", "game v1"}}, kLauncher, t1);
    ASSERT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v1, false})) << c.name;
    const auto game_before = tree(f.game());
    const std::string record = read_all(installed_record_path(f.data()));
    const std::string signature = read_all(installed_signature_path(f.data()));

    Manifest v2 = f.signed_release("2.0", files_v2, launcher_v2, t1 + 10);
    c.arrange(f, manifest_to_pretty_json(v2));
    testing::internal::CaptureStderr();
    auto msgs = f.run(f.signed_config());
    std::string err = testing::internal::GetCapturedStderr();
    Ready kept{v1, true};
    kept.release_refused = true;  // the player is told the release was refused
    EXPECT_EQ(msgs.back(), UpdateState(kept)) << c.name;
    EXPECT_EQ(err.rfind("update refused: " + c.message, 0), 0u) << c.name << ": " << err;
    EXPECT_EQ(tree(f.game()), game_before) << c.name;
    EXPECT_EQ(read_all(f.running), kLauncher.content) << c.name;
    EXPECT_TRUE(f.restarted.empty()) << c.name;
    EXPECT_EQ(f.server.hits("/blobs/" + v2.launcher.sha256), 0) << c.name;
    EXPECT_EQ(f.server.hits("/blobs/" + v2.files[0].sha256), 0) << c.name;
    EXPECT_EQ(read_all(installed_record_path(f.data())), record) << c.name;
    EXPECT_EQ(read_all(installed_signature_path(f.data())), signature) << c.name;

    // The next start without the server offers the installed release as well.
    UpdateConfig offline = f.signed_config();
    offline.base_url = "http://127.0.0.1:" + std::to_string(closed_port());
    EXPECT_EQ(f.run(offline).back(), UpdateState(Ready{v1, true})) << c.name;
  }
}

// The manifest and its signature each have a whole-request deadline and a least pace: a
// server that stalls after the head, sends a byte now and then, or sends steadily but too
// slowly for the deadline counts as not reached. With a release installed it stays
// playable, in keyless and keyed builds alike, soon after the limit, and the log says why;
// with nothing installed the run fails as for a server that does not answer.
TEST(SignedUpdate, AStalledOrDrippingReleaseServerCountsAsNotReached) {
  struct Case {
    const char* name;
    bool keyed;
    bool signature;  // the signature drips, else the manifest
    std::size_t bytes;
    std::chrono::milliseconds every;
  } cases[] = {
      {"manifest stalls after its head", false, false, 0, std::chrono::milliseconds(100)},
      {"manifest at a byte a second", false, false, 1, std::chrono::milliseconds(1000)},
      {"manifest steady, too slow for its deadline", false, false, 700, std::chrono::milliseconds(500)},
      {"signed manifest at a byte a second", true, false, 1, std::chrono::milliseconds(1000)},
      {"signature stalls after its head", true, true, 0, std::chrono::milliseconds(100)},
      {"signature at a byte a second", true, true, 1, std::chrono::milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedFixture f;
    auto limited = [&] {
      UpdateConfig config = c.keyed ? f.signed_config() : f.config();
      config.settings.release_files.manifest_deadline = std::chrono::milliseconds(2500);
      config.settings.release_files.signature_deadline = std::chrono::milliseconds(2500);
      config.settings.release_files.low_speed_time = std::chrono::seconds(1);
      config.settings.release_files.low_speed_bytes = 1024;
      return config;
    };
    Manifest v1 = f.signed_release("1.0", {{"game.bin", "game v1"}}, kLauncher, 100);
    ASSERT_EQ(f.run(limited()).back(), UpdateState(Ready{v1, false}));
    // 2.0 with notes long enough that a steady 1,400 bytes a second cannot bring it in time.
    std::vector<ReleaseFile> files = {{"game.bin", "game v2"}};
    Manifest v2 = make_manifest("2.0", files, kLauncher);
    v2.notes = {std::string(6000, 'n')};
    publish(f.server, "linux", v2, files, kLauncher);
    f.server.set_signature("linux", signature_for(f.key, manifest_to_pretty_json(v2), {200, "linux", "2.0"}));
    f.server.set_drip(c.signature, c.bytes, c.every);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    auto msgs = f.run(limited());
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msgs.back(), UpdateState(Ready{v1, true}));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_NE(err.find("update check failed: The update server could not be reached ("), std::string::npos) << err;
    EXPECT_NE(err.find("; version 1.0 stays"), std::string::npos) << err;
    EXPECT_EQ(read_all(f.game() / "game.bin"), "game v1");

    // Nothing installed: the same server gives the could-not-be-reached failure.
    std::filesystem::remove_all(f.data());
    std::filesystem::create_directories(f.data());
    testing::internal::CaptureStderr();
    auto fresh = f.run(limited());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed_text(fresh).rfind("The update server could not be reached (", 0), 0u) << failed_text(fresh);
  }
}

// With a release installed, every way the server's release is not taken leaves that release
// playable and says why in the log: a signature answered with an error status or sent
// elsewhere, and a well-signed manifest that fails its checks.
TEST(SignedUpdate, EveryFailureThatKeepsTheInstalledReleaseIsLogged) {
  struct Case {
    const char* name;
    std::function<void(SignedFixture&)> arrange;
    std::string logged;
  } cases[] = {
      {"signature answered with 500", [](SignedFixture& f) { f.server.set_reply("/linux/manifest.json.minisig", 500); },
       "update check failed: The update server could not be reached (the server answered 500)"},
      {"signature sent to a closed port",
       [](SignedFixture& f) {
         f.server.set_reply("/linux/manifest.json.minisig", 302,
                            "http://127.0.0.1:" + std::to_string(closed_port()) + "/m.minisig");
       },
       "update check failed: The update server could not be reached ("},
      {"a signed manifest that is not one",
       [](SignedFixture& f) {
         const std::string text = "{\"format\": 1, \"version\": \"2.0\"}";
         f.server.set_manifest("linux", text);
         f.server.set_signature("linux", signature_for(f.key, text, {200, "linux", "2.0"}));
       },
       "update check failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedFixture f;
    Manifest v1 = f.signed_release("1.0", {{"game.bin", "game v1"}}, kLauncher, 100);
    ASSERT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v1, false}));
    f.signed_release("2.0", {{"game.bin", "game v2"}}, kLauncher, 200);
    c.arrange(f);
    testing::internal::CaptureStderr();
    auto msgs = f.run(f.signed_config());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(msgs.back(), UpdateState(Ready{v1, true}));
    EXPECT_EQ(err.rfind(c.logged, 0), 0u) << err;
    EXPECT_NE(err.find("; version 1.0 stays\n"), std::string::npos) << err;
    EXPECT_EQ(read_all(f.game() / "game.bin"), "game v1");
  }
}

TEST(SignedUpdate, RefusalWithNothingInstalledFailsAndWritesNothing) {
  SignedFixture f;
  std::vector<ReleaseFile> files = {{"game.bin", "game"}};
  Manifest m = make_manifest("1.0", files, kLauncher);
  publish(f.server, "linux", m, files, kLauncher);  // no signature
  testing::internal::CaptureStderr();
  auto msgs = f.run(f.signed_config());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "the release is not signed");
  EXPECT_EQ(err, "update failed: the release is not signed\n");
  EXPECT_FALSE(std::filesystem::exists(f.game()));
  EXPECT_FALSE(std::filesystem::exists(installed_record_path(f.data())));
  EXPECT_FALSE(std::filesystem::exists(installed_signature_path(f.data())));

  // A trusted key list with no key at all trusts nothing.
  SignedFixture g;
  g.signed_release("1.0", files, kLauncher, 5);
  UpdateConfig none = g.signed_config();
  none.release_keys->clear();
  testing::internal::CaptureStderr();
  auto refused = g.run(none);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(refused), "the release is signed by a key this launcher does not trust");
}

// The launcher entry is covered through the signed digests: a well-signed release whose
// launcher blob is changed on the way is refused as a damaged download.
TEST(SignedUpdate, TamperedLauncherBlobIsNotInstalled) {
  SignedFixture f;
  Manifest v1 = f.signed_release("1.0", {{"game.bin", "game v1"}}, kLauncher, 100);
  ASSERT_EQ(f.run(f.signed_config()).back(), UpdateState(Ready{v1, false}));
  const auto game_before = tree(f.game());
  const ReleaseFile launcher_v2{"kestrune-launcher", "launcher program v2", true};
  Manifest v2 = f.signed_release("2.0", {{"game.bin", "game v2"}}, launcher_v2, 200);
  f.server.set_fault(v2.launcher.sha256, Fault::ChangedByte);
  testing::internal::CaptureStderr();
  auto msgs = f.run(f.signed_config());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed_text(msgs), "kestrune-launcher arrived damaged; try again");
  EXPECT_EQ(read_all(f.running), kLauncher.content);
  EXPECT_TRUE(f.restarted.empty());
  EXPECT_EQ(tree(f.game()), game_before);
  EXPECT_EQ(*read_installed(f.data()), v1);
  EXPECT_EQ(read_installed_stamp(f.data())->timestamp, 100u);
}

#ifdef _WIN32
// Once a release is in place, the installed-programs entry that names the launcher's folder
// shows that release's version and counts the game; an offline start changes nothing.
TEST(UpdateFlow, InstalledProgramsEntryFollowsTheInstalledRelease) {
  Fixture f;
  test::ScratchEntry entry;
  entry.set(L"InstallLocation", f.running.parent_path().wstring());
  entry.set(L"DisplayVersion", L"0.1.0");
  const std::string big(300 * 1024, 'g');
  Manifest m = f.release("1.4.2", {{"game.exe", big, true}, {"data/a.bin", std::string(5000, 'a')}});
  UpdateConfig c = f.config();
  c.uninstall_entry = entry.name;
  ASSERT_EQ(f.run(c).back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(entry.text(L"DisplayVersion"), L"1.4.2");
  const std::uint64_t bytes = kLauncher.content.size() + big.size() + 5000;
  EXPECT_EQ(entry.number(L"EstimatedSize"), (bytes + 1023) / 1024);

  entry.set(L"DisplayVersion", L"9.9.9");  // changed by hand: a start without the server keeps it
  c.base_url = "http://127.0.0.1:9";
  ASSERT_TRUE(std::holds_alternative<Ready>(f.run(c).back()));
  EXPECT_EQ(entry.text(L"DisplayVersion"), L"9.9.9");
}
#endif

// The trusted keys are the build's alone: a variable named like the setting adds none.
TEST(SignedUpdate, KeysComeFromTheBuildOnly) {
  const std::string key_line = public_key_line(generate_secret_key().public_key());
  const LaunchSettings settings = read_launch_settings(
      test::fake_environment({{"KESTRUNE_RELEASE_KEYS", key_line}, {"KESTRUNE_UPDATE_URL", "http://127.0.0.1:9"}}),
      {});
  EXPECT_EQ(default_update_config("/data", settings).release_keys, compiled_release_keys());
}

TEST(SignedUpdate, BuildWithoutKeysFetchesNoSignatureAndKeepsNone) {
  Fixture f;
  Manifest m = f.release("1.0", {{"game.bin", "g"}});
  f.server.set_signature("linux", "not even a signature\n");
  write_all(installed_signature_path(f.data()), "left by an earlier build\n");
  EXPECT_EQ(f.run().back(), UpdateState(Ready{m, false}));
  EXPECT_EQ(f.server.hits("/linux/manifest.json.minisig"), 0);
  EXPECT_FALSE(std::filesystem::exists(installed_signature_path(f.data())));
}

}  // namespace
}  // namespace kestrune
