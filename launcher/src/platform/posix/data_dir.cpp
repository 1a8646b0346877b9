#include <cstdlib>

#include "platform/data_dir.h"

namespace kestrune {

Result<std::filesystem::path> locate_data_dir() {
  // Relative values are ignored, as the XDG base-directory rules ask.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / "kestrune";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".local" / "share" / "kestrune";
  return fail("this system has no home directory");
}

}  // namespace kestrune
