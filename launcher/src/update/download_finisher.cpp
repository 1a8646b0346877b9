#include "update/download_finisher.h"

#include <algorithm>
#include <utility>

namespace kestrune {

DownloadFinisher::DownloadFinisher(std::size_t flush_threads, std::size_t max_held, bool stage)
    : max_held_(std::max<std::size_t>(max_held, 1)), stage_(stage) {
  for (std::size_t i = 0; i < std::max<std::size_t>(flush_threads, 1); ++i) threads_.emplace_back([this] { run(); });
}

DownloadFinisher::~DownloadFinisher() {
  (void)wait();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void DownloadFinisher::submit(ReceivedFile file) {
  {
    std::unique_lock lock(mutex_);
    change_.wait(lock, [&] { return held_.size() < max_held_; });
    held_.push_back({std::move(file)});
  }
  wake_.notify_one();
}

bool DownloadFinisher::failed() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

Result<void> DownloadFinisher::wait() {
  std::unique_lock lock(mutex_);
  change_.wait(lock, [&] { return held_.empty(); });
  if (error_) return fail(*error_);
  return {};
}

std::vector<StagedFile> DownloadFinisher::take_staged() {
  std::lock_guard lock(mutex_);
  return std::exchange(staged_, {});
}

void DownloadFinisher::place_front(std::unique_lock<std::mutex>& lock) {
  if (placing_) return;  // the thread placing now will come to these too
  placing_ = true;
  while (!held_.empty() && held_.front().stage == Stage::Flushed) {
    // It stays held until renamed, so wait() does not return before the rename's outcome.
    Held& front = held_.front();
    if (!error_ && front.error) error_ = std::move(front.error);
    if (!error_ && stage_) {
      // Its folder closes here: a release of many files holds no handle per file.
      if (!front.file.intact) {
        error_ = arrived_damaged(front.file.path);
        // A resumed file that does not hold may have been wrong from its start: the next
        // attempt starts from nothing.
        if (front.file.resumed) front.file.folder.remove_file(front.file.part_name);
      }
      else staged_.push_back({front.file.relative, front.file.target, front.file.path});
    } else if (!error_) {
      lock.unlock();
      auto placed = place_received(front.file);
      lock.lock();
      if (!placed && !error_) error_ = placed.error();
    }
    // else dropped: never renamed.
    held_.pop_front();
    change_.notify_all();
  }
  placing_ = false;
}

void DownloadFinisher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = held_.end();
    wake_.wait(lock, [&] {
      next = std::find_if(held_.begin(), held_.end(), [](const Held& h) { return h.stage == Stage::Queued; });
      return stop_ || next != held_.end();
    });
    if (next == held_.end()) return;  // stopping, and nothing is left to flush
    Held& h = *next;
    h.stage = Stage::Flushing;
    if (!error_) {
      // Deque elements stay where they are while others are added or taken from the front;
      // this one leaves only once it is Flushed.
      lock.unlock();
      auto flushed = flush_received(h.file);
      lock.lock();
      if (!flushed) h.error = flushed.error();
    }
    // After a failure a file is closed unflushed when it is dropped.
    h.stage = Stage::Flushed;
    place_front(lock);
  }
}

}  // namespace kestrune
