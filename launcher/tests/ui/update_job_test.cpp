// Starting the update job: a new channel, the flow run through spawn_job, redraws asked.
#include "main/update_job.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "platform/jobs.h"

namespace kestrune {
namespace {

// A loopback port where nothing listens: bound once, never listened on, closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(UpdateJob, RunsTheFlowThroughSpawnJobAndAnswersOnTheReturnedChannel) {
  // With no server and no installed release the flow answers with one Failed message.
  auto dir = std::filesystem::temp_directory_path() /
             ("kestrune-update-job-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  ::setenv("KESTRUNE_UPDATE_URL", ("http://127.0.0.1:" + std::to_string(closed_port()) + "///").c_str(), 1);
  int jobs = 0;
  JobRunner previous = set_job_runner([&](JobBody body) {
    ++jobs;
    body();  // run at once, so the test sees the result without waiting
  });
  std::atomic<int> redraws{0};
  auto receiver = start_update_job(dir, Redraw([&] { ++redraws; }));
  set_job_runner(previous);
  ::unsetenv("KESTRUNE_UPDATE_URL");

  EXPECT_EQ(jobs, 1);
  auto msg = receiver.try_receive();
  ASSERT_TRUE(msg);
  ASSERT_TRUE(std::holds_alternative<Failed>(*msg));
  EXPECT_EQ(std::get<Failed>(*msg).text.rfind("The update server could not be reached (", 0), 0u);
  EXPECT_FALSE(receiver.try_receive());
  EXPECT_EQ(redraws.load(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrune
