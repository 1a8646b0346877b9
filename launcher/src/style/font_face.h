// One face of a font file held in memory: which characters it maps to which glyphs, the
// HarfBuzz font that shapes text with it, and its glyphs rasterised by glyph index (outlines
// in coverage, or the colour bitmaps of an emoji font in RGBA). Any thread; one FontFace
// belongs to one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct hb_font_t;

namespace kestrune::ui {

struct GlyphBitmap {
  int width = 0, height = 0;
  int left = 0, top = 0;  // offset of the bitmap's top-left corner from the pen, pixels (y down)
  bool colour = false;    // rgba holds colours; otherwise alpha holds coverage
  std::vector<unsigned char> alpha;
  std::vector<unsigned char> rgba;
};

class FontFace {
 public:
  // Nothing when the data holds no readable face at `index`. The data must outlive the
  // returned value.
  static std::unique_ptr<FontFace> read(const unsigned char* data, std::size_t size, int index);
  virtual ~FontFace() = default;

  bool has(char32_t c) const { return glyph(c) != 0; }
  // The glyph `c` maps to; 0 when the face has none.
  virtual std::uint32_t glyph(char32_t c) const = 0;
  // Font units per em; the HarfBuzz font is scaled to it, so its positions are font units.
  virtual int units_per_em() const = 0;
  // Ascender and descender of the horizontal header (the descender is negative), font units.
  virtual int ascender() const = 0;
  virtual int descender() const = 0;
  virtual hb_font_t* shaper() const = 0;
  // The glyph at an em of `em_px` pixels; an empty bitmap for a glyph with no ink.
  virtual GlyphBitmap raster(std::uint32_t glyph, float em_px) const = 0;
};

}  // namespace kestrune::ui
