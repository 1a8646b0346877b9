// Background jobs: detached threads started through one function, and the redraw handle
// that jobs use to ask the window for a new frame. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace kestrune {

// A copyable request for a redraw. In the program it pushes an SDL user event; in tests
// it counts calls. A default-constructed handle does nothing.
class Redraw {
 public:
  Redraw() = default;
  explicit Redraw(std::function<void()> fn) : fn_(std::make_shared<std::function<void()>>(std::move(fn))) {}
  void operator()() const {
    if (fn_ && *fn_) (*fn_)();
  }

 private:
  std::shared_ptr<std::function<void()>> fn_;
};

using JobBody = std::function<void()>;
using JobRunner = std::function<void(JobBody)>;

// Starts `body` on a detached thread of its own (or through the runner a test installed).
void spawn_job(JobBody body);

// Tests swap in a runner (for example one that runs the body and joins); an empty runner
// restores detached threads. Returns the previous runner.
JobRunner set_job_runner(JobRunner runner);

}  // namespace kestrune
