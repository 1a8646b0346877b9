// The display's scale and the fonts baked at it: the scale chosen from what the system
// reports; glyphs rasterised at size × scale that still measure and lay out at their
// logical size. Names and notes in every script the window meets are drawn with real
// glyphs, from the embedded face where it has them.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <set>

#include "main/panels.h"
#include "main/window_scale.h"
#include "main/widgets.h"
#include "style/font_face.h"
#include "style/fonts.h"
#include "style/text_layout.h"
#include "support/panel_host.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

struct Measure {
  float baked_px;      // the face's raster size
  float line;          // the height text takes in logical points
  float width;         // width of a sample line in logical points
  float glyph_px;      // rasterised width of 'W' in atlas pixels
  float shown_size;    // the size ImGui uses after PushFont
};

TEST(WindowScale, FromTheSettingThenSdlThenTheDesktopDpi) {
  struct Case {
    const char* what;
    ScaleReport report;
    WindowScale want;
  } cases[] = {
      {"nothing reported", {std::nullopt, 1.0f, std::nullopt}, {1.0f, 1.0f}},
      {"X11 at 192 dpi", {std::nullopt, 1.0f, 192.0f}, {2.0f, 2.0f}},
      {"X11 at 144 dpi", {std::nullopt, 1.0f, 144.0f}, {1.5f, 1.5f}},
      {"X11 at 100 dpi: a quarter step away is still 1", {std::nullopt, 1.0f, 100.0f}, {1.0f, 1.0f}},
      {"X11 at 72 dpi: never below 1", {std::nullopt, 1.0f, 72.0f}, {1.0f, 1.0f}},
      {"X11 at 500 dpi: never above 4", {std::nullopt, 1.0f, 500.0f}, {4.0f, 4.0f}},
      {"SDL scales by itself (Windows at 150 %)", {std::nullopt, 1.5f, std::nullopt}, {1.5f, 1.0f}},
      {"SDL's scale wins over a DPI", {std::nullopt, 2.0f, 96.0f}, {2.0f, 1.0f}},
      {"the setting wins on X11", {2.0f, 1.0f, 96.0f}, {2.0f, 2.0f}},
      {"the setting wins where SDL scales", {2.0f, 1.25f, std::nullopt}, {2.0f, 1.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowScale got = choose_window_scale(c.report);
    EXPECT_FLOAT_EQ(got.scale, c.want.scale);
    EXPECT_FLOAT_EQ(got.units_per_point, c.want.units_per_point);
  }
}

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

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  const char* s = utf8.data();
  const char* end = s + utf8.size();
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    s += n > 0 ? n : 1;
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

const ui::AtlasGlyph* find(char32_t c, float size) {
  const int f = ui::face_for(c);
  return f < 0 ? nullptr : ui::find_atlas_glyph(f, ui::face(f).glyph(c), size);
}
bool in_atlas(char32_t c, float size) { return find(c, size) != nullptr; }

// The signed-in window of a player whose friends and release notes come in six scripts.
struct EveryScript : ::testing::Test {
  test::UiDriver ui;
  FrameSnapshot snap;
  UiState state;
  test::RecordingActions actions;
  test::UiDriver::Draw draw = [this] { ui::draw_main_layout(snap, state, actions, nullptr, ImVec2(1920, 1080)); };

  const std::vector<std::string> latin_greek_cyrillic{
      "Łukasz Żółkiewski", "Dvořák Šťěpán", "O’Neil",  // Polish, Czech, a curly apostrophe
      "Дмитрий Шостакович", "Ελένη Παπαδοπούλου",
  };
  const std::vector<std::string> east_asian{"王小明", "山田花子", "さくら・カタカナ"};
  const std::vector<std::string> notes{
      "Nowa mapa: Żuławy — zażółć gęślą jaźń; příliš žluťoučký kůň",
      "Новая карта и голосовой чат; Ξεσκεπάζω την ψυχοφθόρα βδελυγμία",
      "新地图：盐沼之湾，潮汐与沙洲",
      "新しいマップ「塩の湾」を追加しました",
  };

  EveryScript() {
    snap.shared.session = Session{"Łukasz", "tok"};
    for (const auto& n : latin_greek_cyrillic) snap.shared.lobby.friends.push_back({n, FriendStatus::Online});
    for (const auto& n : east_asian) snap.shared.lobby.friends.push_back({n, FriendStatus::Offline});
    Manifest m;
    m.version = "2.0";
    m.notes = notes;
    snap.update = Ready{m};
    snap.update_running = false;
  }
};

TEST_F(EveryScript, EveryCharacterDrawnHasAGlyph) {
  ui.settle(draw);
  for (const auto& text : latin_greek_cyrillic) EXPECT_TRUE(ui.has_text(text)) << text << "\n" << ui.dump();
  for (const auto& text : east_asian) EXPECT_TRUE(ui.has_text(text)) << text << "\n" << ui.dump();
  for (const auto& text : notes) EXPECT_TRUE(ui.has_text(text)) << text << "\n" << ui.dump();

  std::set<char32_t> lacking;
  for (const auto& item : ui.items())
    for (char32_t c : code_points(item.label))
      if (ui::face_for(c) < 0) lacking.insert(c);
#ifdef _WIN32
  // A Windows without East Asian fonts (Wine has none) cannot draw those; the rest it can.
  std::erase_if(lacking, [](char32_t c) { return c >= 0x2E80; });
#endif
  std::string names;
  for (char32_t c : lacking) names += " " + hex(c);
  EXPECT_TRUE(lacking.empty()) << "characters drawn without a glyph (a font from scripts/setup missing?):" << names;
#ifndef _WIN32
  // Nothing drawn is a placeholder box or a face's missing-glyph mark.
  for (const ui::DrawnGlyph& g : ui::drawn_glyphs()) {
    EXPECT_GE(g.face, 0);
    EXPECT_NE(g.glyph, 0u);
  }
#endif
}

TEST_F(EveryScript, LatinGreekAndCyrillicComeFromTheEmbeddedFaceTheRestFromASystemFont) {
  ui.settle(draw);
  for (const auto& text : latin_greek_cyrillic)
    for (char32_t c : code_points(text))
      EXPECT_EQ(ui::glyph_source(c).kind, ui::GlyphSource::Kind::Embedded) << text << " " << hex(c);
#ifndef _WIN32
  for (const auto& text : east_asian) {
    for (char32_t c : code_points(text)) {
      const ui::GlyphSource src = ui::glyph_source(c);
      EXPECT_EQ(src.kind, ui::GlyphSource::Kind::System) << text << " " << hex(c);
      EXPECT_FALSE(src.file.empty());
    }
  }
#endif
}

// The atlas holds what the window shows, not whole scripts: a character joins it when text
// with it is drawn, and a frame drawn before that is drawn again.
TEST_F(EveryScript, TheAtlasGrowsWithTheTextShown) {
  snap.shared.lobby.friends.clear();
  snap.update = Checking{};
  ui.settle(draw);
  EXPECT_FALSE(in_atlas(0x0416, 16.0f));  // Ж
  EXPECT_FALSE(in_atlas(0x5C71, 16.0f));  // 山
  const std::size_t glyphs_before = ui::atlas_glyph_count();

  snap.shared.lobby.friends = {{"Жанна", FriendStatus::Online}};
  ui.frame(draw);  // one frame: the driver redraws it once the atlas has the new glyphs
  EXPECT_TRUE(in_atlas(0x0416, 16.0f));
  EXPECT_FALSE(in_atlas(0x5C71, 16.0f));
  EXPECT_EQ(ui::atlas_glyph_count(), glyphs_before + 3);  // Ж, а and н
  EXPECT_FALSE(ui::fonts_need_rebuild());

  // Typed text too: the character typed has its glyph in the frame that shows it.
  ASSERT_TRUE(ui.click_item("Add a friend by name", draw)) << ui.dump();
  ui.type_text("\u0402", draw);  // Ђ
  EXPECT_EQ(state.friend_name, "\u0402");
  EXPECT_TRUE(in_atlas(0x0402, 16.0f));
}

// A move to a display of another scale bakes every face anew at that scale, keeping the
// characters met so far.
TEST_F(EveryScript, AnotherScaleRebakesTheFaces) {
  ui.settle(draw);
  ASSERT_FLOAT_EQ(ui::font(16.0f)->FontSize, 16.0f);
  const ui::AtlasGlyph* at_one = find(0x0141, 20.0f);  // Ł of the account name
  ASSERT_NE(at_one, nullptr);
  const float width_at_one = at_one->width;
  ui::set_raster_scale(2.0f);
  EXPECT_TRUE(ui::fonts_need_rebuild());
  ui.frame(draw);
  EXPECT_FALSE(ui::fonts_need_rebuild());
  EXPECT_FLOAT_EQ(ui::raster_scale(), 2.0f);
  EXPECT_FLOAT_EQ(ui::font(16.0f)->FontSize, 32.0f);
  EXPECT_FLOAT_EQ(ui::font(92.0f)->FontSize, 184.0f);
  const ui::AtlasGlyph* at_two = find(0x0141, 20.0f);  // met at 1×, rasterised anew at 2×
  ASSERT_NE(at_two, nullptr);
  EXPECT_NEAR(at_two->width, 2.0f * width_at_one, 2.0f);
  ui::set_raster_scale(2.0f);  // the same scale again: nothing to do
  EXPECT_FALSE(ui::fonts_need_rebuild());
}

}  // namespace
}  // namespace kestrune
