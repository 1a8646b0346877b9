#include "platform/data_dir.h"

namespace kestrune {

Result<std::filesystem::path> locate_data_dir(const EnvironmentLookup& environment) {
  // Relative values are ignored, as the XDG base-directory rules ask.
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && xdg->starts_with('/'))
    return std::filesystem::path(*xdg) / "kestrune";
  if (auto home = environment("HOME"); home && home->starts_with('/'))
    return std::filesystem::path(*home) / ".local" / "share" / "kestrune";
  return fail("this system has no home directory");
}

}  // namespace kestrune
