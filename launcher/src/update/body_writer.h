// Writes and hashes the bodies of downloads on worker threads of its own. The receiving
// thread copies each body into 64 KiB blocks of a small bounded ring; the body's worker makes
// the part file, writes and hashes it block by block. Receiving, hashing and writing so
// overlap, several bodies are written at once (making many small files is the file
// system's slow part), and memory stays at the ring's size whatever the files' sizes. The
// object is owned and fed by one receiving thread; part files are made and written on the
// workers'.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/part_file.h"

namespace kestrune {

class BodyWriter {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kDefaultBlocks = 32;
  static constexpr std::size_t kDefaultWorkers = 4;
  using FileId = std::uint64_t;

  // What the worker made of one body.
  struct Outcome {
    std::optional<PartFile> part;  // made at the first block, or at the end of a whole empty body
    std::uint64_t written = 0;
    std::string sha256;            // lowercase hex of the bytes written
    std::optional<Error> error;    // the part file could not be made or written
  };

  // `on_written` (may be empty) is told the length of every block once it is written, on a
  // worker's thread, one call at a time; `on_settled` (may be empty) is called on a worker's
  // thread each time a body is settled. `blocks` (at least 2) bounds the memory the bodies
  // take; each body is written by one of `workers` threads.
  explicit BodyWriter(std::function<void(std::uint64_t)> on_written = {}, std::function<void()> on_settled = {},
                      std::size_t blocks = kDefaultBlocks, std::size_t workers = kDefaultWorkers);
  ~BodyWriter();  // bodies not yet settled are dropped: their part files close unflushed
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // A new body. `make_part` runs on the worker when the part file is first needed, so a
  // body that never comes leaves no file behind. `resume_from`: the body continues the
  // first that many bytes of the part file (made without emptying it), which are hashed
  // first and kept; the rest of the file goes.
  FileId open(std::function<Result<PartFile>()> make_part, std::uint64_t resume_from = 0);
  // The body starts from its first byte after all (the server sent the whole file rather
  // than the rest): nothing of the part file is kept. Before the body's first append.
  void restart(FileId id);
  // Copies the bytes in, waiting while every block is in use. False once the worker has
  // failed this body: its transfer may as well stop.
  bool append(FileId id, const char* data, std::size_t size);
  // No more bytes. `whole`: the body arrived complete, so an empty one still gets its file.
  void close(FileId id, bool whole);
  // For a closed body: its outcome once the worker has settled it (each outcome is handed
  // out once). `wait` blocks until then.
  std::optional<Outcome> take(FileId id);
  Outcome wait(FileId id);
  // True once the worker has settled the body (its outcome waits to be taken).
  bool settled(FileId id);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Message {
    enum class Kind { Open, Data, Close, Restart } kind;
    FileId id;
    std::size_t block = kNone;
    std::size_t size = 0;
    bool whole = false;
    std::function<Result<PartFile>()> make_part;
    std::uint64_t resume_from = 0;
  };
  struct Filling {  // the receiving side's block in progress for one body
    std::size_t worker = 0;
    std::size_t block = kNone;
    std::size_t size = 0;
  };
  struct Active;  // the worker's state of one body

  std::size_t take_block(FileId for_id);        // receiving side; waits for a free block
  void push(std::size_t worker, Message m);     // receiving side
  void run(std::size_t worker);
  void written(std::uint64_t n);                // a worker

  std::function<void(std::uint64_t)> on_written_;
  std::function<void()> on_settled_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::unordered_map<FileId, Filling> filling_;  // receiving side only
  FileId next_id_ = 1;                           // receiving side only

  std::mutex progress_mutex_;  // one on_written call at a time
  std::mutex mutex_;
  std::condition_variable space_;  // a block came free
  std::condition_variable done_;   // an outcome came
  std::vector<std::size_t> free_;
  struct Queue {
    std::deque<Message> messages;
    std::condition_variable work;  // a message came
  };
  std::vector<Queue> queues_;  // one per worker
  std::unordered_set<FileId> failed_;
  std::unordered_map<FileId, Outcome> outcomes_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kestrune
