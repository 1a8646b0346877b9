#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/files.h"

namespace kestrune {

Result<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  // A folder not made yet lies on the file system of the nearest one that is.
  std::filesystem::path at = path;
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct statvfs st {};
  if (::statvfs(at.c_str(), &st) != 0) return fail(system_error_text(errno));
  // f_bavail: the blocks left to programs without the superuser's reserve.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace kestrune
