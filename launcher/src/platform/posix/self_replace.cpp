#include "platform/self_replace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.h"

namespace kestrune {

Result<void> replace_running_program(const std::filesystem::path& new_file, const std::filesystem::path& running) {
  const std::filesystem::path kept = replaced_program_path(running);
  // The old program keeps a second name, so the path never lacks a program: a power cut
  // between the steps leaves the old one at `running`, or the new one with the old beside.
  ::unlink(kept.c_str());
  if (::link(running.c_str(), kept.c_str()) != 0) {
    std::error_code ec;  // a file system without hard links: a copy keeps it as well
    std::filesystem::copy_file(running, kept, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
  }
  // The running process keeps its open image; the rename only changes what the path names.
  if (::chmod(new_file.c_str(), 0755) != 0 || ::rename(new_file.c_str(), running.c_str()) != 0) {
    int e = errno;
    ::unlink(kept.c_str());
    return fail(system_error_text(e));
  }
  return {};
}

Result<void> restore_replaced_program(const std::filesystem::path& running) {
  if (::rename(replaced_program_path(running).c_str(), running.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

void remove_replaced_program_leftover(const std::filesystem::path& running) {
  ::unlink(replaced_program_path(running).c_str());
}

}  // namespace kestrune
