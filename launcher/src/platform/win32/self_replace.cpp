#include "platform/self_replace.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/files.h"

namespace kestrune {

Result<void> replace_running_program(const std::filesystem::path& new_file, const std::filesystem::path& running) {
  // A running image cannot be overwritten or deleted, but it can be renamed: move it
  // aside, then move the new file into its place.
  const std::filesystem::path aside = replaced_program_path(running);
  ::DeleteFileW(aside.c_str());
  if (!::MoveFileExW(running.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(system_error_text(static_cast<int>(::GetLastError())));
  if (!::MoveFileExW(new_file.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    int code = static_cast<int>(::GetLastError());
    // Put the old program back so the launcher still has a file to start from.
    ::MoveFileExW(aside.c_str(), running.c_str(), MOVEFILE_REPLACE_EXISTING);
    return fail(system_error_text(code));
  }
  return {};
}

Result<void> restore_replaced_program(const std::filesystem::path& running) {
  if (!::MoveFileExW(replaced_program_path(running).c_str(), running.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(system_error_text(static_cast<int>(::GetLastError())));
  return {};
}

void remove_replaced_program_leftover(const std::filesystem::path& running) {
  ::DeleteFileW(replaced_program_path(running).c_str());
}

}  // namespace kestrune
#endif  // _WIN32
