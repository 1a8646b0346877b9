// The system's fonts that can stand in for the embedded face where it has no glyph: the
// choice of fontconfig on Linux, the usual UI fonts of the system font folder on
// Windows. GUI thread.
#pragma once

#include <filesystem>
#include <vector>

namespace kestrune::ui {

struct FontFile {
  std::filesystem::path path;
  int index = 0;  // the face within a font collection (.ttc)
  bool operator==(const FontFile&) const = default;
};

// Font files that may hold glyphs for `missing`, best first; the caller checks what each
// one really holds. Only scalable TrueType or OpenType files. Empty when the system
// offers none.
std::vector<FontFile> fallback_font_files(const std::vector<char32_t>& missing);

}  // namespace kestrune::ui
