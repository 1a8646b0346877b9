// Entry-path resolution. The oracle: a path that is accepted names a file strictly below
// the base, joined by this platform's rules and also by the Windows rules (one manifest is
// read the same way everywhere), and holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/manifest.h"

namespace {

bool is_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// What a Windows path join would do with the part of `resolved` below `base`: a component
// with a root (a drive, a leading separator) would leave the base; so would "..".
bool stays_inside_by_windows_rules(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part == ".." || is_drive_prefix(part) || part.find('\\') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path base = "/fuzz/base/game";
  auto resolved = kestrune::resolve_entry_path(path, base);
  if (!resolved) return 0;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  if (*resolved == base) std::abort();
  const std::string out = resolved->generic_string();
  const std::string prefix = base.generic_string();
  // Inside by this platform's rules: the base, then nothing but names below it.
  if (out.compare(0, prefix.size(), prefix) != 0) std::abort();
  if (out.size() > prefix.size() && out[prefix.size()] != '/') std::abort();
  std::filesystem::path rel = resolved->lexically_normal().lexically_relative(base.lexically_normal());
  if (rel.empty() || rel.is_absolute()) std::abort();
  for (const auto& part : rel)
    if (part == "..") std::abort();
  std::string_view below = std::string_view(out).substr(std::min(out.size(), prefix.size() + 1));
  if (!stays_inside_by_windows_rules(below)) std::abort();
  return 0;
}
