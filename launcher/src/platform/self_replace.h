// Putting a new program file in place of the running program's own file, while the
// running process goes on undisturbed, and keeping the old program beside it until the new
// one is known to start. Any thread (the update job calls it).
#pragma once

#include <filesystem>

#include "platform/error.h"

namespace kestrune {

// Where the old program is kept: `running` with ".old" appended to its full name.
std::filesystem::path replaced_program_path(const std::filesystem::path& running);

// Afterwards `running` holds the bytes of `new_file` and the old program is kept at
// replaced_program_path(running). On POSIX the old file is kept by a second name (or a
// copy) and the new one, given mode 0755, is renamed over `running`, so the path always
// names a whole program; on Windows the running file is moved aside first (a running
// image can be renamed, not replaced). A failure leaves `running` as it was. The error's
// message is the system's text. `new_file` may be gone afterwards.
Result<void> replace_running_program(const std::filesystem::path& new_file, const std::filesystem::path& running);

// Puts the kept old program back at `running`, replacing the new one (which must not be
// running). The error's message is the system's text.
Result<void> restore_replaced_program(const std::filesystem::path& running);

// Removes the kept old program, once the new one has started. A failure is ignored: on
// Windows it is still the image of the old process until that ends, and the next start
// removes it.
void remove_replaced_program_leftover(const std::filesystem::path& running);

}  // namespace kestrune
