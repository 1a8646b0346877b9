// Finishes received downloads (flush to disk, rename into place) in submission order on a
// thread of its own, so the next file's transfer overlaps this file's write to disk.
// Owned and called by one thread (the update job's).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "update/download.h"

namespace kestrune {

class DownloadFinisher {
 public:
  DownloadFinisher();
  ~DownloadFinisher();  // waits for everything submitted
  DownloadFinisher(const DownloadFinisher&) = delete;
  DownloadFinisher& operator=(const DownloadFinisher&) = delete;

  // Queues a file. After a failure, files queued later are closed and never renamed, so
  // no file after the first failure in order is replaced.
  void submit(ReceivedFile file);

  // True once some file has failed (without waiting).
  bool failed() const;

  // Waits until the queue is empty; the first failure in submission order, if any.
  Result<void> wait();

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<ReceivedFile> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  std::thread thread_;
};

}  // namespace kestrune
