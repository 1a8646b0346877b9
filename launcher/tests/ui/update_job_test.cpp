// Starting the update job: a new channel, the flow run through spawn_job, redraws asked.
#include "main/update_job.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/jobs.h"
#include "support/fake_environment.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"
#include "text/catalog.h"

namespace kestrune {
namespace {

TEST(UpdateJob, RunsTheFlowThroughSpawnJobAndAnswersOnTheReturnedChannel) {
  // With no server and no installed release the flow answers with one Failed message.
  test::ScratchDir scratch("kestrune-update-job");
  const std::filesystem::path& dir = scratch.path();
  const LaunchSettings settings = read_launch_settings(
      test::fake_environment({{"KESTRUNE_UPDATE_URL", "http://127.0.0.1:" + std::to_string(update_test::closed_port()) + "///"}}),
      {});
  int jobs = 0;
  JobRunner previous = set_job_runner([&](JobBody body) {
    ++jobs;
    body();  // run at once, so the test sees the result without waiting
  });
  std::atomic<int> redraws{0};
  auto receiver = start_update_job(dir, settings, Redraw([&] { ++redraws; }));
  set_job_runner(previous);

  EXPECT_EQ(jobs, 1);
  auto msg = receiver.try_receive();
  ASSERT_TRUE(msg);
  ASSERT_TRUE(std::holds_alternative<Failed>(*msg));
  EXPECT_EQ(text::told(std::get<Failed>(*msg).error).rfind("The update server could not be reached (", 0), 0u);
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_EQ(redraws.load(), 1);
}

}  // namespace
}  // namespace kestrune
