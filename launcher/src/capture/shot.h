// Screenshot mode: "--shot SECONDS [PATH]" (read with the launch settings) arms a capture
// of the window's own framebuffer after a delay; the picture is saved in the format its
// extension names and the window closes. GUI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kestrune {

struct ShotRequest {
  std::filesystem::path path;
  std::chrono::steady_clock::time_point due;
  bool requested = false;
};

// Writes an RGBA picture (rows top to bottom) in the format of the path's extension:
// png, jpg/jpeg, bmp, tga or hdr. Errors carry the reason alone.
Result<void> save_picture(const std::filesystem::path& path, int width, int height,
                          const std::vector<std::uint8_t>& rgba);

}  // namespace kestrune
