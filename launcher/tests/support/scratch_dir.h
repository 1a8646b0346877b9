// A fresh folder under the system's temporary folder for one test, removed with everything
// in it when the test ends. Test thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrune::test {

class ScratchDir {
 public:
  // The folder's name starts with `prefix`, so a left-over folder says which test made it.
  explicit ScratchDir(std::string_view prefix = "kestrune-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrune::test
