// Fonts baked at the display's scale: glyphs are rasterised at size × scale and still
// measure and lay out at their logical size.
#include <gtest/gtest.h>
#include <imgui.h>

#include "main/widgets.h"
#include "style/fonts.h"

namespace kestrune {
namespace {

struct Measure {
  float baked_px;      // the face's raster size
  float line;          // the height text takes in logical points
  float width;         // width of a sample line in logical points
  float glyph_px;      // rasterised width of 'W' in atlas pixels
  float shown_size;    // the size ImGui uses after PushFont
};

Measure measure(float raster_scale) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1120, 630);
  io.DisplayFramebufferScale = ImVec2(raster_scale, raster_scale);
  ui::build_fonts(raster_scale);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  Measure m{};
  ImGui::NewFrame();
  ImFont* f = ui::font(16.0f);
  m.baked_px = f->FontSize;
  ImGui::PushFont(f);
  m.shown_size = ImGui::GetFontSize();
  const ImVec2 s = ImGui::CalcTextSize("Play with friends");
  ImGui::PopFont();
  m.line = s.y;
  m.width = ui::spaced_text_size("Play with friends", 16.0f, 0.0f).x;
  const ImFontGlyph* g = f->FindGlyphNoFallback('W');
  m.glyph_px = g ? (g->U1 - g->U0) * static_cast<float>(w) : 0.0f;
  EXPECT_NEAR(s.x, m.width, 1.0f);  // CalcTextSize rounds up
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
  return m;
}

TEST(Fonts, RasterisedAtTheDisplayScaleShownAtLogicalSize) {
  const Measure one = measure(1.0f);
  for (float scale : {1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    const Measure m = measure(scale);
    EXPECT_FLOAT_EQ(m.baked_px, 16.0f * scale);
    EXPECT_FLOAT_EQ(m.shown_size, 16.0f);
    EXPECT_FLOAT_EQ(m.line, one.line);
    // Advances are snapped to whole raster pixels, so widths agree to a pixel per glyph.
    EXPECT_NEAR(m.width, one.width, 17.0f / scale);
    // The glyph bitmap really is bigger: more pixels, not a stretched 1× bitmap.
    EXPECT_NEAR(m.glyph_px, one.glyph_px * scale, 3.0f);
  }
}

}  // namespace
}  // namespace kestrune
