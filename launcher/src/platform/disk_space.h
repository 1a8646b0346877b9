// How much a file system still takes: the bytes an ordinary program may write on the file
// system holding a path (the nearest folder of it that exists). Any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/error.h"

namespace kestrune {

// The error's message is the system's text.
Result<std::uint64_t> free_disk_space(const std::filesystem::path& path);

}  // namespace kestrune
