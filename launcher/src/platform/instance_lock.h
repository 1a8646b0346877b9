// One launcher per data directory: an exclusive lock on a file in it, held while the
// process lives and let go by the system when the process ends, however it ends. Taken
// on the GUI thread at start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/error.h"

namespace kestrune {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();  // lets go of the lock

  // Takes the lock on `data_dir`/launcher.lock, trying again for up to `wait` while
  // another process holds it (flock / LockFileEx). Nothing when that process still holds
  // it; the error's message is the system's text. The lock is not passed on to programs
  // the launcher starts.
  static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& data_dir,
                                                     std::chrono::milliseconds wait);

 private:
  InstanceLock() = default;
  std::intptr_t handle_ = -1;  // descriptor on POSIX, HANDLE value on Windows
};

}  // namespace kestrune
