// Putting a new program file in place of the running program's own file, while the
// running process goes on undisturbed. Any thread (the update job calls it).
#pragma once

#include <filesystem>

#include "platform/error.h"

namespace kestrune {

// Afterwards `running` holds the bytes of `new_file`. On POSIX the file gets mode 0755 and
// is renamed over `running`; on Windows the running file is first moved aside. The
// error's message is the system's text. `new_file` may be gone afterwards.
Result<void> replace_running_program(const std::filesystem::path& new_file, const std::filesystem::path& running);

// Removes what an earlier replacement left beside `running` (the old program moved aside
// on Windows); nothing to do on POSIX. Failures are ignored: the file may still be in use.
void remove_replaced_program_leftover(const std::filesystem::path& running);

}  // namespace kestrune
