// File digests and the current-file check over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "manifest/manifest.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace kestrune {
namespace {

constexpr std::size_t kBlock = 65536;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Hashes what is left of an open file, block by block.
Result<std::string> digest_fd(int fd) {
  // Left uninitialised: a check of many small files would otherwise spend its time
  // clearing buffers that reads then overwrite.
  std::unique_ptr<char[]> buf(new char[kBlock]);
  Sha256 sha;
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    sha.update(buf.get(), static_cast<std::size_t>(n));
  }
  return sha.hex_digest();
}

}  // namespace

Result<std::string> file_digest(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(system_error_text(errno));
  return digest_fd(fd.get());
}

bool file_is_current(const Entry& entry, const std::filesystem::path& target) {
  // The type and size are read from the descriptor that is hashed, so a file swapped in
  // between the look and the read cannot pass for current. A link is never current.
  Fd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != entry.size) return false;
  auto digest = digest_fd(fd.get());
  return digest && *digest == entry.sha256;
}

}  // namespace kestrune
