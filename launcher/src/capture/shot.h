// Screenshot mode: "--shot SECONDS [PATH]" arms a capture of the window's own framebuffer
// after a delay; the picture is saved in the format its extension names and the window
// closes. GUI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kestrune {

inline constexpr const char* kDefaultShotName = "kestrune-shot.png";

// Longer delays wait this long (about 31 years): the window simply stays open, where an
// unclamped count of nanoseconds would overflow and shoot at once.
inline constexpr std::chrono::seconds kMaxShotDelay{1'000'000'000};

struct ShotOption {
  std::chrono::nanoseconds delay{0};
  std::filesystem::path path;
};

// The first argument equal to "--shot" (the program name already removed), then a
// finite delay of at least 0 seconds read as a 32-bit float (at most kMaxShotDelay), then
// PATH when the next argument does not start with "--". Anything else: no screenshot.
std::optional<ShotOption> parse_shot_option(const std::vector<std::string>& args);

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
