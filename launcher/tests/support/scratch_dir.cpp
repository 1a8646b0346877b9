#include "support/scratch_dir.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrune::test {

ScratchDir::ScratchDir(std::string_view prefix) {
  // A random part: many test programs run at once, each with many tests.
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    auto p = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kestrune::test
