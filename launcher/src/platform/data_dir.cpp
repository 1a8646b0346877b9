#include "platform/data_dir.h"

#include <system_error>

namespace kestrune {

Result<std::filesystem::path> ensure_data_dir(const EnvironmentLookup& environment) {
  auto dir = locate_data_dir(environment);
  if (!dir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec || !std::filesystem::is_directory(*dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return fail(Error("could not create " + dir->string(), ec.message()));
  }
  return dir;
}

}  // namespace kestrune
