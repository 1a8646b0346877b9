// A file opened for positioned reads from several threads at once: old versions of release
// files, read in pieces while a new one is built from them. A link is refused, never
// followed. One owner; its reads may run on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/error.h"

namespace kestrune {

// Up to `size` bytes at `offset` of an open file (a descriptor on POSIX, a HANDLE value on
// Windows), fewer only at its end; the file's position is left alone. FileReader and
// PartFile both read through it.
Result<std::size_t> read_file_at(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t size);

class FileReader {
 public:
  FileReader() = default;
  FileReader(FileReader&& o) noexcept;
  FileReader& operator=(FileReader&& o) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // A regular file; nothing (an error) for a link, a folder or a special file, or one that
  // cannot be opened. The error's message is the system's text.
  static Result<FileReader> open(const std::filesystem::path& path);

  std::uint64_t size() const { return size_; }
  // Up to `size` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, char* data, std::size_t size) const;

 private:
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kestrune
