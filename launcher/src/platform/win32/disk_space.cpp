#include "platform/disk_space.h"

#include <windows.h>

#include "platform/files.h"

namespace kestrune {

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  // A folder not made yet lies on the volume of the nearest one that is.
  std::filesystem::path at = path;
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  ULARGE_INTEGER available{};
  // The bytes available to this user, quotas counted.
  if (!::GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr))
    return fail(system_error_text(static_cast<int>(::GetLastError())));
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace kestrune
