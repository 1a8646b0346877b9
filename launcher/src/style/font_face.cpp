#include "style/font_face.h"

// The atlas builder carries its own private copy of stb_truetype; this one is private to
// this file too.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>
#include <stb_image.h>

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune::ui {
namespace {

// Area-averaged downscale of straight-alpha RGBA, weighting colour by coverage so the
// transparent surround does not darken the edges.
std::vector<unsigned char> resample(const unsigned char* src, int sw, int sh, int dw, int dh) {
  std::vector<unsigned char> out(static_cast<std::size_t>(dw) * dh * 4);
  const double fx = static_cast<double>(sw) / dw, fy = static_cast<double>(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    const int y0 = static_cast<int>(y * fy), y1 = std::max(y0 + 1, std::min(sh, static_cast<int>(std::ceil((y + 1) * fy))));
    for (int x = 0; x < dw; ++x) {
      const int x0 = static_cast<int>(x * fx), x1 = std::max(x0 + 1, std::min(sw, static_cast<int>(std::ceil((x + 1) * fx))));
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const unsigned char* p = src + (static_cast<std::size_t>(yy) * sw + xx) * 4;
          const double pa = p[3];
          r += p[0] * pa, g += p[1] * pa, b += p[2] * pa, a += pa;
          ++n;
        }
      unsigned char* o = &out[(static_cast<std::size_t>(y) * dw + x) * 4];
      if (a > 0) {
        o[0] = static_cast<unsigned char>(std::lround(r / a));
        o[1] = static_cast<unsigned char>(std::lround(g / a));
        o[2] = static_cast<unsigned char>(std::lround(b / a));
      }
      o[3] = static_cast<unsigned char>(std::lround(a / n));
    }
  }
  return out;
}

class Face final : public FontFace {
 public:
  stbtt_fontinfo info{};
  bool outlines = false;  // stb_truetype reads the glyph outlines
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  int upem = 1000, asc = 800, desc = -200;
  bool png = false;

  ~Face() override {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }

  std::uint32_t glyph(char32_t c) const override {
    hb_codepoint_t g = 0;
    if (c == 0 || !hb_font_get_nominal_glyph(font, c, &g)) return 0;
    return g;
  }
  int units_per_em() const override { return upem; }
  int ascender() const override { return asc; }
  int descender() const override { return desc; }
  hb_font_t* shaper() const override { return font; }

  GlyphBitmap raster(std::uint32_t glyph, float em_px) const override {
    GlyphBitmap out;
    if (png) {
      hb_blob_t* pic = hb_ot_color_glyph_reference_png(font, glyph);
      unsigned len = 0;
      const char* bytes = hb_blob_get_data(pic, &len);
      hb_glyph_extents_t ext{};
      if (len > 0 && hb_font_get_glyph_extents(font, glyph, &ext)) {
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(len),
                                                  &w, &h, &n, 4);
        if (px) {
          const float k = em_px / static_cast<float>(upem);
          const int dw = std::clamp(static_cast<int>(std::lround(ext.width * k)), 1, w);
          const int dh = std::clamp(static_cast<int>(std::lround(-ext.height * k)), 1, h);
          out.width = dw;
          out.height = dh;
          out.left = static_cast<int>(std::lround(ext.x_bearing * k));
          out.top = -static_cast<int>(std::lround(ext.y_bearing * k));
          out.colour = true;
          out.rgba = resample(px, w, h, dw, dh);
          stbi_image_free(px);
        }
      }
      hb_blob_destroy(pic);
      if (out.colour || !outlines) return out;
    }
    if (!outlines) return out;
    const float k = stbtt_ScaleForMappingEmToPixels(&info, em_px);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, static_cast<int>(glyph), k, k, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0) return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.left = x0;
    out.top = y0;
    out.alpha.resize(static_cast<std::size_t>(out.width) * out.height);
    stbtt_MakeGlyphBitmap(&info, out.alpha.data(), out.width, out.height, out.width, k, k, static_cast<int>(glyph));
    return out;
  }
};

}  // namespace

std::unique_ptr<FontFace> FontFace::read(const unsigned char* data, std::size_t size, int index) {
  if (!data || size < 12 || size > static_cast<std::size_t>(std::numeric_limits<int>::max()) || index < 0)
    return nullptr;
  auto f = std::make_unique<Face>();
  f->blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size), HB_MEMORY_MODE_READONLY,
                           nullptr, nullptr);
  f->face = hb_face_create(f->blob, static_cast<unsigned>(index));
  if (hb_face_get_glyph_count(f->face) == 0) return nullptr;
  f->upem = static_cast<int>(hb_face_get_upem(f->face));
  f->font = hb_font_create(f->face);
  hb_font_set_scale(f->font, f->upem, f->upem);
  f->png = hb_ot_color_has_png(f->face);
  // The outline reader trusts the offsets inside the file (the system's own fonts and the
  // embedded face); what is checked here is that the face it starts from lies inside the data.
  const int offset = stbtt_GetFontOffsetForIndex(data, index);
  if (offset >= 0 && static_cast<std::size_t>(offset) + 12 <= size) f->outlines = stbtt_InitFont(&f->info, data, offset) != 0;
  if (!f->outlines && !f->png) return nullptr;
  // The horizontal header's ascender and descender, as the toolkit's own atlas reads them.
  int asc = 0, desc = 0, gap = 0;
  hb_font_extents_t ext{};
  if (f->outlines) stbtt_GetFontVMetrics(&f->info, &asc, &desc, &gap);
  if (asc > desc) {
    f->asc = asc;
    f->desc = desc;
  } else if (hb_font_get_h_extents(f->font, &ext) && ext.ascender > ext.descender) {
    f->asc = static_cast<int>(ext.ascender);
    f->desc = static_cast<int>(ext.descender);
  } else {
    f->asc = f->upem * 4 / 5;
    f->desc = f->asc - f->upem;
  }
  return f;
}

}  // namespace kestrune::ui
