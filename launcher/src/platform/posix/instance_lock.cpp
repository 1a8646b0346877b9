#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/files.h"

namespace kestrune {

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                          std::chrono::milliseconds wait) {
  // Close-on-exec: a game started by the launcher must not keep the lock after it.
  int fd = ::open((data_dir / "launcher.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  InstanceLock lock;
  lock.handle_ = fd;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(std::move(lock));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(system_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<InstanceLock>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrune
