// The play status, the direct play job around a game that cannot start, and JOIN with the
// typed address (resolution, last_host.txt, the status it sets).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/jobs.h"
#include "play/direct_play.h"
#include "support/play_fixture.h"

namespace kestrune {
namespace {

const std::string kNoSuchFile = std::strerror(ENOENT);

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
  EXPECT_TRUE(set_play_status(*f.lobby, {"Hosting", "Friends join your address on port 5888"}));
  EXPECT_EQ(*f.redraws, 1);
  EXPECT_FALSE(set_play_status(*f.lobby, {"Hosting", "Friends join your address on port 5888"}));
  EXPECT_EQ(*f.redraws, 1);
  EXPECT_TRUE(set_play_status(*f.lobby, {"Hosting", "Friends join your address on port 5889"}));
  EXPECT_TRUE(set_play_status(*f.lobby, {"Playing", "Friends join your address on port 5889"}));
  EXPECT_EQ(f.fields().play, (PlayStatus{"Playing", "Friends join your address on port 5889"}));
  EXPECT_EQ(*f.redraws, 3);
}

TEST(PlayStatus, TextPerMode) {
  EXPECT_EQ(play_status_for(SoloMode{}), (PlayStatus{"Playing solo", "The game is running"}));
  EXPECT_EQ(play_status_for(HostMode{5888}), (PlayStatus{"Hosting", "Friends join your address on port 5888"}));
  EXPECT_EQ(play_status_for(JoinMode{*SocketAddress::parse("[::1]:7777")}),
            (PlayStatus{"Playing", "Joined [::1]:7777"}));
}

TEST(DirectPlay, MissingGameLeavesTheReasonAndBringsTheButtonsBack) {
  test::PlayFixture f;
  HeldJobs jobs;
  play_solo(f.lobby, missing_game(f.data_dir));
  // The interface's step: the status is there before the job runs.
  ASSERT_EQ(jobs.bodies.size(), 1u);
  EXPECT_EQ(f.fields().play, (PlayStatus{"Playing solo", "The game is running"}));
  int before = *f.redraws;

  jobs.run_all();
  auto fields = f.fields();
  EXPECT_FALSE(fields.play.has_value());
  EXPECT_EQ(fields.play_error, "The game did not start: " + kNoSuchFile);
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
  EXPECT_EQ(f.fields().play, (PlayStatus{"Playing solo", "The game is running"}));
  clear_play_error(*f.lobby);
  EXPECT_FALSE(f.fields().play_error.has_value());
  EXPECT_EQ(f.fields().play, (PlayStatus{"Playing solo", "The game is running"}));
}

TEST(JoinTypedAddress, UnresolvedTextStartsNothingAndKeepsLastHost) {
  test::PlayFixture f;
  HeldJobs jobs;
  const auto last_host = last_host_path(f.data_dir);
  ASSERT_TRUE(write_file_whole(last_host, "127.0.0.1:6000"));
  for (std::string typed : {"localhost:65536", "[localhost]:7777", "   "}) {
    SCOPED_TRACE(typed);
    auto outcome = join_typed_address(f.lobby, missing_game(f.data_dir), f.data_dir, typed);
    EXPECT_FALSE(outcome.joined.has_value());
    EXPECT_EQ(outcome.notice, "\"" + typed + "\" is not an address this computer can find");
    EXPECT_TRUE(jobs.bodies.empty());
    EXPECT_FALSE(f.fields().play.has_value());
    EXPECT_EQ(read_file(last_host).value_or("<gone>"), "127.0.0.1:6000");
  }
}

TEST(JoinTypedAddress, ResolvedTextIsRememberedAsTypedAndJoined) {
  test::PlayFixture f;
  HeldJobs jobs;
  const std::string typed = " [::1]:7777 ";
  auto outcome = join_typed_address(f.lobby, missing_game(f.data_dir), f.data_dir, typed);
  ASSERT_TRUE(outcome.joined.has_value());
  EXPECT_EQ(outcome.joined->to_string(), "[::1]:7777");
  EXPECT_FALSE(outcome.notice.has_value());
  EXPECT_EQ(read_file(last_host_path(f.data_dir)).value_or("<none>"), typed);
  EXPECT_EQ(f.fields().play, (PlayStatus{"Playing", "Joined [::1]:7777"}));
  ASSERT_EQ(jobs.bodies.size(), 1u);

  // Joining a name: the status shows the address it resolved to.
  auto by_name = join_typed_address(f.lobby, missing_game(f.data_dir), f.data_dir, "localhost");
  ASSERT_TRUE(by_name.joined.has_value());
  EXPECT_EQ(by_name.joined->port(), 5888);
  EXPECT_EQ(f.fields().play->detail, "Joined " + by_name.joined->to_string());
  EXPECT_EQ(read_file(last_host_path(f.data_dir)).value_or("<none>"), "localhost");

  jobs.run_all();
  EXPECT_FALSE(f.fields().play.has_value());
}

}  // namespace
}  // namespace kestrune
