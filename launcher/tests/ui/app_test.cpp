// LauncherApp construction and frame update, headless: the update channel is fed by the
// test, the data directory is a fresh temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <mutex>
#include <thread>

#include "main/frame_pacer.h"
#include "main/launcher_app.h"
#include "manifest/manifest.h"
#include "platform/files.h"
#include "support/fake_environment.h"
#include "support/scratch_dir.h"
#include "support/ui_driver.h"
#include "support/player_words.h"

namespace kestrune {
namespace {

class RecordingShell final : public WindowShell {
 public:
  void close() override { ++closes; }
  void minimize() override { ++minimizes; }
  int closes = 0;
  int minimizes = 0;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = scratch.path();
    vars = {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"KESTRUNE_LOBBY_URL", "http://127.0.0.1:9/kestrune"}};
    data = home / "data" / "kestrune";
    // The jobs the app starts (polling a remembered sign-in) are not under test here.
    previous_runner = set_job_runner([this](JobBody) { ++jobs_started; });
  }
  void TearDown() override {
    app.reset();
    set_job_runner(previous_runner);
  }

  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(data);
    std::ofstream(data / name, std::ios::binary) << text;
  }

  void create(std::vector<std::string> args = {}, JoinResolver join_resolver = {}) {
    AppEnvironment env;
    env.environment = test::fake_environment(vars);
    env.args = std::move(args);
    env.join_resolver = std::move(join_resolver);
    env.start_update = [this](std::filesystem::path, LaunchSettings, Redraw) {
      ++update_starts;
      auto [tx, rx] = UpdateChannel::make();
      sender = tx;
      return std::move(rx);
    };
    env.start_match = [](SharedLobbyHandle, MatchStart) {};
#ifdef _WIN32
    env.ensure_data_dir = [this]() -> Result<std::filesystem::path> {
      std::filesystem::create_directories(data);
      return data;
    };
#endif
    auto made = LauncherApp::create(std::move(env));
    ASSERT_TRUE(made) << made.error().chain();
    app = std::move(*made);
  }

  LauncherApp::FrameResult frame(Clock::time_point now = Clock::now()) {
    LauncherApp::FrameResult r;
    ui.frame([&] { r = app->frame(shell, now); });
    return r;
  }

  test::UiDriver ui;
  test::ScratchDir scratch{"kestrune-app"};
  std::map<std::string, std::string, std::less<>> vars;  // the app's whole environment
  std::filesystem::path home, data;
  std::unique_ptr<LauncherApp> app;
  UpdateChannel::Sender sender;
  RecordingShell shell;
  int update_starts = 0;
  int jobs_started = 0;
  JobRunner previous_runner;
};

Manifest small_manifest() {
  Manifest m;
  m.version = "1.4.2";
  m.launcher = {"kestrune-launcher", std::string(64, 'a'), 1, true};
  m.game = "bin/game";
  m.files = {{"bin/game", std::string(64, 'b'), 2, true}};
  return m;
}

TEST_F(AppTest, CreatesTheDataDirectoryAndStartsTheUpdate) {
  create();
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_EQ(app->data_dir(), data);
  EXPECT_EQ(update_starts, 1);
  EXPECT_TRUE(std::holds_alternative<Checking>(app->update_state()));
}

// While the update checks, the window paced as the program paces it draws the sweep at
// 30 frames a second at most, and keeps drawing it: a second of it, frame by frame.
TEST_F(AppTest, TheCheckingSweepDrawsAtMostThirtyFramesASecond) {
  create();
  ASSERT_TRUE(std::holds_alternative<Checking>(app->update_state()));
  FramePacer pacer;
  const auto t0 = Clock::now();
  int frames = 0;
  for (auto t = t0; t < t0 + std::chrono::seconds(1);) {
    if (!pacer.due(t)) {
      auto next = pacer.next_frame();
      ASSERT_TRUE(next) << "the sweep stopped after " << frames << " frames";
      t = std::max(*next, t + std::chrono::microseconds(1));
      continue;
    }
    pacer.drew(t);
    const LauncherApp::FrameResult r = frame(t);
    ++frames;
    if (r.animating) pacer.animating();
    if (r.redraw_at) pacer.at(*r.redraw_at);
  }
  EXPECT_LE(frames, 31);
  EXPECT_GE(frames, 28);
}

TEST_F(AppTest, NewestMessageOfAFrameWins) {
  create();
  sender.send(Downloading{10, 100});
  sender.send(Downloading{60, 100});
  EXPECT_TRUE(frame().downloading) << "the window paces a download's frames";
  EXPECT_EQ(app->update_state(), UpdateState(Downloading{60, 100}));

  sender.send(Downloading{80, 100});
  sender.send(Failed{"could not download bin/game"});
  EXPECT_FALSE(frame().downloading);
  EXPECT_EQ(app->update_state(), UpdateState(Failed{"could not download bin/game"}));
  frame();  // an empty channel keeps the state
  EXPECT_EQ(app->update_state(), UpdateState(Failed{"could not download bin/game"}));

  app->retry_update();
  EXPECT_EQ(update_starts, 2);
  EXPECT_TRUE(std::holds_alternative<Checking>(app->update_state()));
  app->retry_update();  // one update job at a time
  EXPECT_EQ(update_starts, 2);
}

TEST_F(AppTest, ReadyStoresTheInstalledGame) {
  create();
  sender.send(Ready{small_manifest(), false});
  frame();
  auto game = app->lobby()->read().installed_game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->executable, data / "game" / "bin/game");
  EXPECT_EQ(game->directory, data / "game");
  EXPECT_EQ(game->version, "1.4.2");
}

#ifndef NDEBUG  // the check is compiled into debug builds only
// The frame drives ImGui and the window: a debug build stops a frame on any thread but
// the one that built the app.
TEST_F(AppTest, FrameOnAnotherThreadStopsADebugBuild) {
  create();
  frame();  // the building thread may
  EXPECT_DEATH(std::thread([&] { frame(); }).join(), "created the window");
}
#endif

TEST_F(AppTest, RestartingClosesTheWindowInTheSameFrame) {
  create();
  sender.send(Restarting{});
  auto r = frame();
  EXPECT_TRUE(r.close);
  EXPECT_EQ(shell.closes, 1);
}

TEST_F(AppTest, LastHostIsTrimmedIntoTheAddressField) {
  write("last_host.txt", "   192.0.2.7:7777\r\n");
  create();
  EXPECT_EQ(app->ui().address_text, "192.0.2.7:7777");
  EXPECT_EQ(app->ui().play_mode, PlayMode::Join);
}

TEST_F(AppTest, NoLastHostMeansAnEmptyFieldAndSolo) {
  create();
  EXPECT_EQ(app->ui().address_text, "");
  EXPECT_EQ(app->ui().play_mode, PlayMode::Solo);
}

TEST_F(AppTest, AccountWithoutTokenStartsSignedOutSilently) {
  write("account.json", R"({"name":"ada"})");
  testing::internal::CaptureStderr();
  create();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(app->lobby()->read().session.has_value());
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::filesystem::exists(data / "account.json"));
}

TEST_F(AppTest, RememberedAccountStartsSignedIn) {
  write("account.json", R"({"name":"ada","token":"t-123"})");
  create();
  auto session = app->lobby()->read().session;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->name, "ada");
  EXPECT_EQ(jobs_started, 1);  // the polling job
}

TEST_F(AppTest, SettingsComeFromTheEnvironmentAndTheCommandLine) {
  vars["KESTRUNE_LOBBY_URL"] = "http://127.0.0.1:4567/lobby///";
  vars["KESTRUNE_GAME_ARGS"] = "--fast  --windowed";
  create({"--flag"});
  EXPECT_EQ(app->lobby()->client.base_url(), "http://127.0.0.1:4567/lobby");
  EXPECT_EQ(app->settings().program_args, std::vector<std::string>{"--flag"});
  // The installed game carries the extra words to every start.
  sender.send(Ready{small_manifest(), false});
  frame();
  auto game = app->lobby()->read().installed_game;
  ASSERT_TRUE(game);
  EXPECT_EQ(game->extra_args, (std::vector<std::string>{"--fast", "--windowed"}));
}

TEST_F(AppTest, ShotIsRequestedOnceDueAndRedrawsUntilThen) {
  create({"--shot", "0", (home / "s.png").string()});
  ASSERT_TRUE(app->shot());
  auto r = frame();
  EXPECT_TRUE(r.capture);
  r = frame();  // requested: keep frames coming until the capture arrives
  EXPECT_FALSE(r.capture);
  ASSERT_TRUE(r.redraw_at);

  std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  app->save_capture(shell, 4, 4, px);
  EXPECT_EQ(shell.closes, 1);
  EXPECT_TRUE(std::filesystem::exists(home / "s.png"));
}

TEST_F(AppTest, ShotWithAnUnknownFormatReportsAndStillCloses) {
  create({"--shot", "0", (home / "s.gif").string()});
  frame();
  testing::internal::CaptureStderr();
  app->save_capture(shell, 1, 1, std::vector<std::uint8_t>(4, 0));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("could not save " + (home / "s.gif").string() + ": ", 0), 0u) << err;
  EXPECT_EQ(shell.closes, 1);
  EXPECT_FALSE(std::filesystem::exists(home / "s.gif"));
}

TEST_F(AppTest, NoShotWithoutTheOption) {
  create({"--shot", "abc"});
  EXPECT_FALSE(app->shot());
  sender.send(Failed{"x"});  // no checking sweep asks for frames either
  auto r = frame();
  EXPECT_FALSE(r.capture);
  EXPECT_FALSE(r.redraw_at);
}

// JOIN with a name whose lookup answers late: the window goes on drawing frames, shows the
// lookup with JOIN and the main button disabled, and the answer arrives through the shared
// state and a redraw.
TEST_F(AppTest, JoinLooksTheNameUpWhileTheWindowKeepsDrawing) {
  using namespace std::chrono_literals;
  struct Late {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::vector<JoinTarget> asked;
  };
  auto late = std::make_shared<Late>();
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  set_job_runner([&](JobBody body) {
    std::lock_guard lock(threads_mutex);
    threads.emplace_back(std::move(body));
  });
  auto release = [&] {
    {
      std::lock_guard lock(late->mutex);
      late->released = true;
    }
    late->cv.notify_all();
  };
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } finally{[&] {
    release();
    std::lock_guard lock(threads_mutex);
    for (auto& t : threads) t.join();
  }};

  // Answers when the test releases it, or after 3 s: a window that waited for it would
  // show as one frame of 3 s rather than hang the test.
  create({}, [late](const JoinTarget& t) -> std::optional<SocketAddress> {
    std::unique_lock lock(late->mutex);
    late->asked.push_back(t);
    late->cv.wait_for(lock, 3s, [&] { return late->released; });
    return SocketAddress::v4({192, 0, 2, 7}, t.port);
  });
  sender.send(Ready{small_manifest(), false});
  auto draw = [&] { app->frame(shell, Clock::now()); };
  ui.settle(draw);
  app->ui().address_text = "friend.example:7000";
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ui.click_item("JOIN", draw)) << ui.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 1s) << "the click's frames waited for the lookup";

  // Frames keep coming, each quick, while the lookup is out.
  for (int i = 0; i < 10; ++i) {
    const auto begun = std::chrono::steady_clock::now();
    ui.frame(draw);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s) << "frame " << i << " waited for the lookup";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ui.has_text("Looking up friend.example")) << ui.dump();
  auto join = ui.find("JOIN");
  ASSERT_TRUE(join);
  EXPECT_FALSE(join->enabled);
  auto play = ui.find("PLAY");
  ASSERT_TRUE(play);
  EXPECT_FALSE(play->enabled);
  EXPECT_TRUE(ui.find("SOLO")->enabled) << "SOLO would replace the lookup";
  {
    std::lock_guard lock(late->mutex);
    EXPECT_EQ(late->asked, (std::vector<JoinTarget>{{"friend.example", 7000, false}}));
  }

  // The answer: the game is started (there is none installed, so it fails to start).
  release();
  std::string detail;
  for (int i = 0; i < 500 && detail.find("The game did not start") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    ui.frame(draw);
    detail = test::told(app->lobby()->read().play_error).value_or("");
  }
  EXPECT_NE(detail.find("The game did not start"), std::string::npos) << detail;
  ui.frame(draw);
  EXPECT_TRUE(ui.has_text(detail)) << ui.dump();
  EXPECT_FALSE(ui.has_text("Looking up friend.example"));
  EXPECT_EQ(read_file(data / "last_host.txt").value_or("<none>"), "friend.example:7000");
}

}  // namespace
}  // namespace kestrune
