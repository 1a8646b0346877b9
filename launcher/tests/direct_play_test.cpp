// The play status, the direct play job around a game that cannot start, and JOIN with the
// typed address (the lookup through a stand-in resolver, last_host.txt, the status it sets,
// a newer request superseding it).
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/files.h"
#include "platform/jobs.h"
#include "play/direct_play.h"
#include "support/play_fixture.h"
#include "support/player_words.h"

namespace kestrune {
namespace {

#ifdef _WIN32
const std::string kNoSuchFile = kestrune::system_error_text(3);  // ERROR_PATH_NOT_FOUND
#else
const std::string kNoSuchFile = std::strerror(ENOENT);
#endif

// Jobs are held instead of started, so a test sees the state between the interface's
// step and the job's, and runs the job when it chooses.
class HeldJobs {
 public:
  HeldJobs() {
    previous_ = set_job_runner([this](JobBody body) { bodies.push_back(std::move(body)); });
  }
  ~HeldJobs() { set_job_runner(previous_); }
  void run_all() {
    auto pending = std::move(bodies);
    bodies.clear();
    for (auto& b : pending) b();
  }
  std::vector<JobBody> bodies;

 private:
  JobRunner previous_;
};

InstalledGame missing_game(const std::filesystem::path& dir) { return {dir / "game" / "no-such-game", dir, "1.0"}; }

TEST(PlayStatus, EqualTitleAndDetailChangeNothing) {
  test::PlayFixture f;
  const Args port_5888{{"port", "5888"}}, port_5889{{"port", "5889"}};
  EXPECT_TRUE(set_play_status(*f.lobby, {What::Hosting, What::FriendsJoinOnPort, port_5888}));
  EXPECT_EQ(*f.redraws, 1);
  EXPECT_FALSE(set_play_status(*f.lobby, {What::Hosting, What::FriendsJoinOnPort, port_5888}));
  EXPECT_EQ(*f.redraws, 1);
  EXPECT_TRUE(set_play_status(*f.lobby, {What::Hosting, What::FriendsJoinOnPort, port_5889}));
  EXPECT_TRUE(set_play_status(*f.lobby, {What::Playing, What::FriendsJoinOnPort, port_5889}));
  EXPECT_EQ(test::shown(f.fields().play), (test::Shown{"Playing", "Friends join your address on port 5889"}));
  EXPECT_EQ(*f.redraws, 3);
}

TEST(PlayStatus, TextPerMode) {
  EXPECT_EQ(test::shown(play_status_for(SoloMode{})), (test::Shown{"Playing solo", "The game is running"}));
  EXPECT_EQ(test::shown(play_status_for(HostMode{5888})),
            (test::Shown{"Hosting", "Friends join your address on port 5888"}));
  EXPECT_EQ(test::shown(play_status_for(JoinMode{*SocketAddress::parse("[::1]:7777")})),
            (test::Shown{"Playing", "Joined [::1]:7777"}));
}

TEST(DirectPlay, MissingGameLeavesTheReasonAndBringsTheButtonsBack) {
  test::PlayFixture f;
  HeldJobs jobs;
  play_solo(f.lobby, missing_game(f.data_dir));
  // The interface's step: the status is there before the job runs.
  ASSERT_EQ(jobs.bodies.size(), 1u);
  EXPECT_EQ(test::shown(f.fields().play), (test::Shown{"Playing solo", "The game is running"}));
  int before = *f.redraws;

  jobs.run_all();
  auto fields = f.fields();
  EXPECT_FALSE(fields.play.has_value());
  EXPECT_EQ(test::told(fields.play_error), "The game did not start: " + kNoSuchFile);
  EXPECT_GT(*f.redraws, before);
}

TEST(DirectPlay, PlayErrorStaysUntilCleared) {
  test::PlayFixture f;
  HeldJobs jobs;
  play_host(f.lobby, missing_game(f.data_dir));
  jobs.run_all();
  ASSERT_TRUE(f.fields().play_error.has_value());

  // A new start does not clear it; only the interface does.
  play_solo(f.lobby, missing_game(f.data_dir));
  EXPECT_TRUE(f.fields().play_error.has_value());
  EXPECT_EQ(test::shown(f.fields().play), (test::Shown{"Playing solo", "The game is running"}));
  clear_play_error(*f.lobby);
  EXPECT_FALSE(f.fields().play_error.has_value());
  EXPECT_EQ(test::shown(f.fields().play), (test::Shown{"Playing solo", "The game is running"}));
}

// A resolver that knows a few names (numeric-only targets are never names) and can be
// made to hold its answer, so no test asks the machine's name servers. Shared with the
// threads that run it.
class FakeResolver {
 public:
  std::map<std::string, SocketAddress> known;  // host -> address (its port is the target's)
  std::set<std::string> held;                  // hosts whose answer waits for release()

  JoinSettings settings(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto self = state_;
    {
      std::lock_guard lock(state_->mutex);  // a held lookup may still be reading them
      state_->known = known;
      state_->held = held;
    }
    return {limit, [self](const JoinTarget& t) -> std::optional<SocketAddress> {
              std::unique_lock lock(self->mutex);
              self->asked.push_back(t);
              self->cv.wait(lock, [&] { return self->released || !self->held.contains(t.host); });
              auto it = self->known.find(t.host);
              if (t.numeric_only || it == self->known.end()) return std::nullopt;
              SocketAddress a = it->second;
              a.set_port(t.port);
              return a;
            }};
  }
  std::vector<JoinTarget> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->cv.notify_all();
  }
  ~FakeResolver() { release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, SocketAddress> known;
    std::set<std::string> held;
    std::vector<JoinTarget> asked;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

const SocketAddress kFriend = SocketAddress::v4({192, 0, 2, 7}, 0);

TEST(Join, TextThatIsNotFoundStartsNothingAndKeepsLastHost) {
  test::PlayFixture f;
  HeldJobs jobs;
  FakeResolver resolver;
  resolver.known = {{"friend.example", kFriend}};
  resolver.held = {"silent.example"};
  const auto last_host = last_host_path(f.data_dir);
  ASSERT_TRUE(write_file_whole(last_host, "127.0.0.1:6000"));
  struct Case {
    std::string typed;
    bool asks;  // false: nothing to look up, the notice comes at once
  } cases[] = {{"nowhere.example", true}, {"friend.example:65536", true}, {"silent.example", true}, {"   ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    start_join(f.lobby, missing_game(f.data_dir), f.data_dir, c.typed, resolver.settings(std::chrono::milliseconds(100)));
    EXPECT_EQ(jobs.bodies.size(), c.asks ? 1u : 0u);
    jobs.run_all();
    auto fields = f.fields();
    EXPECT_EQ(test::told(fields.play_error), "\"" + c.typed + "\" is not an address this computer can find");
    EXPECT_FALSE(fields.looking_up.has_value());
    EXPECT_FALSE(fields.play.has_value());
    EXPECT_EQ(read_file(last_host).value_or("<gone>"), "127.0.0.1:6000");
  }
  EXPECT_TRUE(f.statuses_seen().empty());
}

TEST(Join, FoundTextIsRememberedAsTypedAndJoined) {
  test::PlayFixture f;
  HeldJobs jobs;
  FakeResolver resolver;
  resolver.known = {{"friend.example", kFriend}};
  const std::string typed = " friend.example:7000 ";
  start_join(f.lobby, missing_game(f.data_dir), f.data_dir, typed, resolver.settings());
  // The interface's step: the lookup shows, nothing else has happened yet.
  ASSERT_EQ(jobs.bodies.size(), 1u);
  EXPECT_EQ(f.fields().looking_up, "friend.example");
  EXPECT_FALSE(f.fields().play.has_value());
  EXPECT_TRUE(resolver.asked().empty());
  EXPECT_GE(*f.redraws, 1);

  jobs.run_all();
  EXPECT_EQ(resolver.asked(), (std::vector<JoinTarget>{{"friend.example", 7000, false}}));
  EXPECT_EQ(read_file(last_host_path(f.data_dir)).value_or("<none>"), typed);
  EXPECT_EQ(test::shown(f.statuses_seen()), (std::vector<test::Shown>{{"Playing", "Joined 192.0.2.7:7000"}}));
  auto fields = f.fields();
  EXPECT_FALSE(fields.looking_up.has_value());
  EXPECT_FALSE(fields.play.has_value()) << "the game could not start, so its status went";
  EXPECT_EQ(test::told(fields.play_error), "The game did not start: " + kNoSuchFile);
}

TEST(Join, ANewerRequestSupersedesALookupStillRunning) {
  struct Case {
    const char* what;
    std::function<void(test::PlayFixture&, JoinSettings)> newer;
    std::vector<test::Shown> shown;
    std::string last_host;
  };
  const std::vector<Case> cases = {
      {"another join",
       [](test::PlayFixture& f, JoinSettings s) {
         start_join(f.lobby, missing_game(f.data_dir), f.data_dir, "second.example", std::move(s));
       },
       {{"Playing", "Joined 192.0.2.8:5888"}},
       "second.example"},
      {"solo",
       [](test::PlayFixture& f, JoinSettings) { play_solo(f.lobby, missing_game(f.data_dir)); },
       {{"Playing solo", "The game is running"}},
       "<none>"},
      {"host",
       [](test::PlayFixture& f, JoinSettings) { play_host(f.lobby, missing_game(f.data_dir)); },
       {{"Hosting", "Friends join your address on port 5888"}},
       "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::PlayFixture f;
    HeldJobs jobs;
    FakeResolver resolver;
    resolver.known = {{"first.example", SocketAddress::v4({192, 0, 2, 1}, 0)},
                      {"second.example", SocketAddress::v4({192, 0, 2, 8}, 0)}};
    start_join(f.lobby, missing_game(f.data_dir), f.data_dir, "first.example", resolver.settings());
    c.newer(f, resolver.settings());
    EXPECT_NE(f.fields().looking_up, "first.example");
    ASSERT_EQ(jobs.bodies.size(), 2u);
    // The newer request's job first, then the older lookup's answer arrives.
    auto older = std::move(jobs.bodies[0]);
    auto newer = std::move(jobs.bodies[1]);
    newer();
    const auto error_after_newer = f.fields().play_error;
    older();
    EXPECT_EQ(test::shown(f.statuses_seen()), c.shown);
    EXPECT_EQ(read_file(last_host_path(f.data_dir)).value_or("<none>"), c.last_host);
    EXPECT_EQ(f.fields().play_error, error_after_newer) << "the older lookup left no notice";
    EXPECT_FALSE(f.fields().looking_up.has_value());
  }
}

}  // namespace
}  // namespace kestrune
