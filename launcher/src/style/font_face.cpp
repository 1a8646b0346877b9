#include "style/font_face.h"

// The atlas builder carries its own private copy of stb_truetype; this one is private to
// this file too.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <limits>

namespace kestrune::ui {
namespace {

class StbFace final : public FaceGlyphs {
 public:
  stbtt_fontinfo info{};
  bool has(char32_t c) const override {
    return c != 0 && stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0;
  }
};

}  // namespace

std::unique_ptr<FaceGlyphs> FaceGlyphs::read(const unsigned char* data, std::size_t size, int index) {
  // The reader trusts the offsets inside the file (the system's own fonts and the embedded
  // face); what is checked here is that the face it starts from lies inside the data.
  if (!data || size < 12 || size > static_cast<std::size_t>(std::numeric_limits<int>::max()) || index < 0)
    return nullptr;
  const int offset = stbtt_GetFontOffsetForIndex(data, index);
  if (offset < 0 || static_cast<std::size_t>(offset) + 12 > size) return nullptr;
  auto face = std::make_unique<StbFace>();
  if (!stbtt_InitFont(&face->info, data, offset)) return nullptr;
  return face;
}

}  // namespace kestrune::ui
