#include "platform/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/file_reader.h"
#include "platform/files.h"

namespace kestrune {

PartFile::PartFile(PartFile&& o) noexcept
    : handle_(std::exchange(o.handle_, -1)), written_(o.written_), flushed_(o.flushed_) {}

PartFile& PartFile::operator=(PartFile&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(o.handle_, -1);
    written_ = o.written_;
    flushed_ = o.flushed_;
  }
  return *this;
}

PartFile::~PartFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> PartFile::write(const char* data, std::size_t size) {
  if (handle_ < 0) return fail(system_error_text(EBADF));
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return fail(system_error_text(EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
#ifdef __linux__
  // Start the disk write-back of what has piled up while the download goes on, so the
  // flush at the end waits for the last few megabytes instead of the whole file.
  constexpr std::uint64_t kWriteBackStep = 8u << 20;
  if (written_ - flushed_ >= kWriteBackStep) {
    ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(flushed_),
                      static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
#endif
  return {};
}

Result<void> PartFile::flush_and_close() {
  if (handle_ < 0) return fail(system_error_text(EBADF));
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(system_error_text(e));
  }
  if (::close(fd) != 0) return fail(system_error_text(errno));
  return {};
}

Result<void> PartFile::write_at(std::uint64_t offset, const char* data, std::size_t size) const {
  if (handle_ < 0) return fail(system_error_text(EBADF));
  while (size > 0) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) return fail(system_error_text(EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> PartFile::read_at(std::uint64_t offset, char* data, std::size_t size) const {
  if (handle_ < 0) return fail(system_error_text(EBADF));
  return read_file_at(handle_, offset, data, size);
}

Result<std::uint64_t> PartFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(system_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> PartFile::resize(std::uint64_t size) const {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) return fail(system_error_text(errno));
  return {};
}

void PartFile::start_write_back(std::uint64_t offset, std::uint64_t size) const {
#ifdef __linux__
  ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

Result<void> PartFile::keep_prefix(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) return fail(system_error_text(errno));
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(size), SEEK_SET) < 0) return fail(system_error_text(errno));
  written_ = flushed_ = size;
  return {};
}

Result<void> PartFile::apply_mode(bool executable) const {
  if (::fchmod(static_cast<int>(handle_), executable ? 0755 : 0644) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace kestrune
