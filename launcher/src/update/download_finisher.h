// Finishes received downloads: flushes each to disk on a few threads of its own, several at
// once (the file system commits flushes that wait together in one go), and renames them into
// place strictly in submission order as their flushes complete, so later transfers overlap
// earlier files' writes to disk. Owned and called by one thread (the update job's).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "update/chunk_build.h"
#include "update/download.h"

namespace kestrune {

class DownloadFinisher {
 public:
  static constexpr std::size_t kFlushThreads = 8;
  // Files held at once (each an open part file); submit waits while this many are.
  static constexpr std::size_t kMaxHeld = 64;

  // `stage`: files are flushed and checked but not renamed; staged() hands them over for
  // the caller to rename once every file of the release is ready.
  explicit DownloadFinisher(std::size_t flush_threads = kFlushThreads, std::size_t max_held = kMaxHeld,
                            bool stage = false);
  ~DownloadFinisher();  // waits for everything submitted
  DownloadFinisher(const DownloadFinisher&) = delete;
  DownloadFinisher& operator=(const DownloadFinisher&) = delete;

  // Queues a file, waiting while the most files are held. After a failure, files queued
  // later are closed and never renamed, so no file after the first failure in order is
  // replaced.
  void submit(ReceivedFile file);

  // True once some file has failed (without waiting).
  bool failed() const;

  // Waits until every file is renamed or dropped; the first failure in submission order.
  Result<void> wait();

  // The files staged so far, in submission order (after wait()).
  std::vector<StagedFile> take_staged();

 private:
  enum class Stage { Queued, Flushing, Flushed };
  struct Held {
    ReceivedFile file;
    Stage stage = Stage::Queued;
    std::optional<Error> error;  // of its flush
  };
  void run();
  // Caller holds the lock: renames the flushed files at the front, in order.
  void place_front(std::unique_lock<std::mutex>& lock);

  const std::size_t max_held_;
  const bool stage_;
  std::vector<StagedFile> staged_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a file to flush, or stopping
  std::condition_variable change_; // a file left the queue
  std::deque<Held> held_;          // submission order
  bool placing_ = false;           // one thread renames at a time
  bool stop_ = false;
  std::optional<Error> error_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune
