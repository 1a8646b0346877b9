// A whole file mapped read-only into memory: large files read in place (system fonts),
// so only the pages actually read take memory, and those can be dropped again. Any
// thread; one MappedFile belongs to one owner.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/error.h"

namespace kestrune {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept { *this = static_cast<MappedFile&&>(other); }
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps the file; the error's message is the system's text, or "the file is empty".
  static Result<MappedFile> open(const std::filesystem::path& path);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kestrune
