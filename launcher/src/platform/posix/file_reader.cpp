#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace kestrune {

FileReader::FileReader(FileReader&& o) noexcept : handle_(std::exchange(o.handle_, -1)), size_(o.size_) {}

FileReader& FileReader::operator=(FileReader&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(o.handle_, -1);
    size_ = o.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put there does not hold the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  FileReader r;
  r.handle_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(EINVAL));
  r.size_ = static_cast<std::uint64_t>(st.st_size);
  return r;
}

Result<std::size_t> FileReader::read_at(std::uint64_t offset, char* data, std::size_t size) const {
  return read_file_at(handle_, offset, data, size);
}

Result<std::size_t> read_file_at(std::intptr_t handle, std::uint64_t offset, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(static_cast<int>(handle), data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace kestrune
