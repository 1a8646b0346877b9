#include "platform/self_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace kestrune {

Result<void> replace_running_program(const std::filesystem::path& new_file, const std::filesystem::path& running) {
  // The running process keeps its open image; the rename only changes what the path names.
  if (::chmod(new_file.c_str(), 0755) != 0) return fail(system_error_text(errno));
  if (::rename(new_file.c_str(), running.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

void remove_replaced_program_leftover(const std::filesystem::path&) {}

}  // namespace kestrune
