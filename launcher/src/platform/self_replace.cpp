#include "platform/self_replace.h"

namespace kestrune {

std::filesystem::path replaced_program_path(const std::filesystem::path& running) {
  std::filesystem::path p = running;
  p += ".old";
  return p;
}

}  // namespace kestrune
