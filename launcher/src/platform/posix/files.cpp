#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kestrune {

std::string system_error_text(int code) { return std::strerror(code); }

// "e": close-on-exec, like every descriptor the launcher opens.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::string same_file_key(const std::filesystem::path& p) { return p.generic_string(); }

bool ordinary_file_name(std::string_view) { return true; }

const std::string_view kPlatformSegment = "linux";

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(system_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

int flush_to_disk(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

namespace {
// Writes all of `text`: 0, or the errno value of the failure.
int write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rng() % 100000);
}

// A writer killed between making its temporary file and the rename leaves that file behind,
// and every such death would add one more. The next write of the same target removes those
// whose process no longer runs; a live writer's file is left alone.
void remove_abandoned_temps(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + ".tmp-";
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = name.c_str() + prefix.size();
    char* stop = nullptr;
    long pid = std::strtol(digits, &stop, 10);
    if (stop == digits || *stop != '-' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}
}  // namespace

Result<void> append_file(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  int e = write_all(fd, text);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e) return fail(system_error_text(e));
  return {};
}

Result<void> write_file_whole(const std::filesystem::path& target, std::string_view content,
                              std::optional<unsigned> posix_mode) {
  remove_abandoned_temps(target);
  std::filesystem::path tmp = target;
  tmp += temp_suffix();
  mode_t mode = posix_mode ? static_cast<mode_t>(*posix_mode) : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(system_error_text(errno));
  if (posix_mode) ::fchmod(fd, mode);  // not narrowed by the umask
  auto bail = [&](int e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(system_error_text(e));
  };
  if (int e = write_all(fd, content)) return bail(e);
  if (::fsync(fd) != 0) return bail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(system_error_text(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(system_error_text(e));
  }
  // Make the rename itself durable.
  auto dir = target.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace kestrune
