#include "style/fonts.h"

#include <stb_image.h>

#include <cmath>

extern const unsigned char kestrune_font_ttf[];
extern const std::size_t kestrune_font_ttf_size;
extern const unsigned char kestrune_key_art_jpg[];
extern const std::size_t kestrune_key_art_jpg_size;

namespace kestrune::ui {
namespace {

// Per-context: the faces live in the context's atlas.
struct Faces {
  ImFont* sized[std::size(kFontSizes)] = {};
  ImFont* mono = nullptr;
  ImGuiContext* owner = nullptr;
};
Faces faces;

const ImWchar kTextRanges[] = {
    0x0020, 0x00FF,  // Basic Latin + Latin-1 (×, ·)
    0x2013, 0x2014,  // dashes (the minimize button)
    0x2022, 0x2022,  // bullet
    0x2026, 0x2026,  // ellipsis (truncated text)
    0x25CF, 0x25CF,  // black circle (password mask)
    0,
};
const ImWchar kWordmarkRanges[] = {0x0020, 0x007E, 0};

}  // namespace

void build_fonts(float raster_scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  faces = {};
  faces.owner = ImGui::GetCurrentContext();
  if (!(raster_scale > 0.0f) || !std::isfinite(raster_scale)) raster_scale = 1.0f;

  for (std::size_t i = 0; i < std::size(kFontSizes); ++i) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the data is the program's own constant
    cfg.OversampleH = kFontSizes[i] >= 40.0f ? 1 : 2;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    const float px = kFontSizes[i] * raster_scale;
    const ImWchar* ranges = kFontSizes[i] >= 40.0f ? kWordmarkRanges : kTextRanges;
    faces.sized[i] = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(kestrune_font_ttf),
                                                    static_cast<int>(kestrune_font_ttf_size), px, &cfg, ranges);
    faces.sized[i]->Scale = 1.0f / raster_scale;
  }
  ImFontConfig mono_cfg;
  mono_cfg.SizePixels = 13.0f * raster_scale;
  faces.mono = io.Fonts->AddFontDefault(&mono_cfg);
  faces.mono->Scale = 1.0f / raster_scale;

  io.FontDefault = font(16.0f);
  io.Fonts->Build();
}

ImFont* font(float size) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < std::size(kFontSizes); ++i)
    if (std::fabs(kFontSizes[i] - size) < std::fabs(kFontSizes[best] - size)) best = i;
  return faces.sized[best] ? faces.sized[best] : ImGui::GetFont();
}

ImFont* mono_font() { return faces.mono ? faces.mono : ImGui::GetFont(); }

Image decode_key_art() {
  Image img;
  int channels = 0;
  unsigned char* px = stbi_load_from_memory(kestrune_key_art_jpg, static_cast<int>(kestrune_key_art_jpg_size),
                                            &img.width, &img.height, &channels, 4);
  if (px) {
    img.rgba.assign(px, px + static_cast<std::size_t>(img.width) * img.height * 4);
    stbi_image_free(px);
  }
  return img;
}

}  // namespace kestrune::ui
