#include "platform/jobs.h"

#include <mutex>
#include <thread>

namespace kestrune {
namespace {
std::mutex runner_mutex;
JobRunner runner;
}  // namespace

void spawn_job(JobBody body) {
  JobRunner r;
  {
    std::lock_guard lock(runner_mutex);
    r = runner;
  }
  if (r) {
    r(std::move(body));
    return;
  }
  std::thread(std::move(body)).detach();
}

JobRunner set_job_runner(JobRunner next) {
  std::lock_guard lock(runner_mutex);
  return std::exchange(runner, std::move(next));
}

}  // namespace kestrune
