#include "update/download_finisher.h"

namespace kestrune {

DownloadFinisher::DownloadFinisher() : thread_([this] { run(); }) {}

DownloadFinisher::~DownloadFinisher() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DownloadFinisher::submit(ReceivedFile file) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(file));
  }
  wake_.notify_all();
}

bool DownloadFinisher::failed() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

Result<void> DownloadFinisher::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
  if (error_) return fail(*error_);
  return {};
}

void DownloadFinisher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing is left
    ReceivedFile file = std::move(queue_.front());
    queue_.pop_front();
    if (!error_) {
      busy_ = true;
      lock.unlock();
      auto r = finish_entry(std::move(file));
      lock.lock();
      busy_ = false;
      if (!r && !error_) error_ = r.error();
    }
    // else dropped: its part file closes unflushed and is never renamed.
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace kestrune
