// A download's part file: created (or emptied) beside its target by Folder::create_part,
// written block by block, flushed to disk, then renamed over the target. One thread at a
// time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/error.h"

namespace kestrune {

class PartFile {
 public:
  PartFile() = default;
  PartFile(PartFile&&) noexcept;
  PartFile& operator=(PartFile&&) noexcept;
  ~PartFile();  // closes without flushing

  // Writes the whole block, retrying interrupted and partial writes. A write that fails
  // or writes nothing gives the system's text.
  Result<void> write(const char* data, std::size_t size);

  // Flushes to disk and closes; the system's text on failure.
  Result<void> flush_and_close();

  // Positioned reads and writes, for a file built from pieces in any order: several threads
  // may call these at once (the sequential write above is not one of them). Failures give
  // the system's text.
  Result<void> write_at(std::uint64_t offset, const char* data, std::size_t size) const;
  // Reads up to `size` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* data, std::size_t size) const;
  Result<std::uint64_t> size() const;
  // Cuts or extends the file to `size` bytes.
  Result<void> resize(std::uint64_t size) const;
  bool is_open() const { return handle_ != -1; }
  // Starts the disk's write-back of `size` bytes at `offset` (0: to the end) without
  // waiting (a hint: nothing on systems without one).
  void start_write_back(std::uint64_t offset, std::uint64_t size) const;
  // Keeps the first `size` bytes (cutting the rest) and goes on writing after them.
  Result<void> keep_prefix(std::uint64_t size);
  // Gives the file the mode its target gets (POSIX: 0755 or 0644; Windows: nothing to do).
  // A part file is made readable by the player alone and never executable: call this only
  // once its bytes are known to be the release's.
  Result<void> apply_mode(bool executable) const;

 private:
  friend class Folder;
  std::intptr_t handle_ = -1;  // descriptor on POSIX, HANDLE value on Windows
  std::uint64_t written_ = 0;   // bytes written so far
  std::uint64_t flushed_ = 0;   // bytes whose write-back has been started
};

}  // namespace kestrune
