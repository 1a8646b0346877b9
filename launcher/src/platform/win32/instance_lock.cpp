#include "platform/instance_lock.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>
#include <utility>

#include "platform/files.h"

namespace kestrune {

namespace {
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                          std::chrono::milliseconds wait) {
  // Not inheritable: a game started by the launcher must not keep the lock after it.
  HANDLE h = ::CreateFileW((data_dir / "launcher.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(system_error_text(static_cast<int>(::GetLastError())));
  InstanceLock lock;
  lock.handle_ = reinterpret_cast<std::intptr_t>(h);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return std::optional<InstanceLock>(std::move(lock));
    DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING)
      return fail(system_error_text(static_cast<int>(code)));
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<InstanceLock>();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestrune
#endif  // _WIN32
