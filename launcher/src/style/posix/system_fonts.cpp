#include "style/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>

namespace kestrune::ui {
namespace {

// Formats the atlas builder reads (stb_truetype: TrueType outlines and CFF).
bool readable_format(FcPattern* font) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) return false;
  const char* f = reinterpret_cast<const char*>(format);
  return std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
}

// Loads fontconfig's configuration once; its memory is given back at exit, so a program
// that checks for leaks sees none.
bool fontconfig_ready() {
  static const bool ready = [] {
    if (!FcInit()) return false;
    std::atexit(FcFini);
    return true;
  }();
  return ready;
}

}  // namespace

std::vector<FontFile> fallback_font_files(const std::vector<char32_t>& missing) {
  std::vector<FontFile> out;
  if (missing.empty() || !fontconfig_ready()) return out;

  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : missing) FcCharSetAddChar(wanted, static_cast<FcChar32>(c));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // The language of the environment (LANG) comes in here, so Han characters are drawn in
  // the forms of the reader's own language where fonts differ.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  FcResult result = FcResultNoMatch;
  // Trimmed: each font in the list adds characters the ones before it lack.
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  FcCharSet* left = FcCharSetCopy(wanted);
  if (fonts) {
    for (int i = 0; i < fonts->nfont && FcCharSetCount(left) > 0; ++i) {
      FcPattern* font = fonts->fonts[i];
      FcChar8* file = nullptr;
      FcCharSet* has = nullptr;
      int index = 0;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !has) continue;
      if (!readable_format(font)) continue;
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      index &= 0xFFFF;  // the upper half names an instance of a variable font: its default is drawn
      if (FcCharSetIntersectCount(left, has) == 0) continue;
      FcCharSet* rest = FcCharSetSubtract(left, has);
      if (!rest) break;
      FcCharSetDestroy(left);
      left = rest;
      out.push_back({std::filesystem::path(reinterpret_cast<const char*>(file)), index});
    }
    FcFontSetDestroy(fonts);
  }
  FcCharSetDestroy(left);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace kestrune::ui
