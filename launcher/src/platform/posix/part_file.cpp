#include "platform/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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

Result<PartFile> PartFile::create(const std::filesystem::path& path, bool executable) {
  mode_t mode = executable ? 0755 : 0644;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error_text(errno));
  // An earlier part file keeps its old mode through O_CREAT, and the umask narrows a new
  // one: set the mode explicitly so it is what the rename installs.
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    return fail(system_error_text(e));
  }
  PartFile f;
  f.handle_ = fd;
  return f;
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

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace kestrune
