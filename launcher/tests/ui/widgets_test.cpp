// The shared widgets and the theme, driven through real ImGui frames.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "main/frame_snapshot.h"
#include "main/widgets.h"
#include "style/fonts.h"
#include "style/palette.h"
#include "style/font_face.h"
#include "style/text_layout.h"
#include "style/theme.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

void begin_window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 300));
  ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
}

// The glyphs of `c` (from the embedded face) the last frame drew, at their origins.
std::vector<ui::DrawnGlyph> drawn_copies_of(char32_t c) {
  const std::uint32_t glyph = ui::face(0).glyph(c);
  std::vector<ui::DrawnGlyph> out;
  for (const ui::DrawnGlyph& g : ui::drawn_glyphs())
    if (g.face == 0 && g.glyph == glyph && glyph != 0) out.push_back(g);
  return out;
}
int drawn_copies(char32_t c) { return static_cast<int>(drawn_copies_of(c).size()); }

TEST(Theme, SameValuesWhicheverBaseStyle) {
  test::UiDriver ui;
  auto capture = [] {
    ui::install_theme();
    return ImGui::GetStyle();
  };
  ImGui::StyleColorsLight();
  ImGuiStyle light = capture();
  ImGui::StyleColorsDark();
  ImGuiStyle dark = capture();

  struct Expect {
    ImGuiCol slot;
    ImU32 color;
  };
  const Expect table[] = {
      {ImGuiCol_Text, ui::ColorText},         {ImGuiCol_FrameBg, ui::ColorSurface},
      {ImGuiCol_FrameBgHovered, ui::ColorRaised}, {ImGuiCol_FrameBgActive, ui::ColorRaised},
      {ImGuiCol_Button, ui::ColorSurface},    {ImGuiCol_ButtonHovered, ui::ColorRaised},
      {ImGuiCol_ButtonActive, ui::ColorRaised}, {ImGuiCol_Border, ui::ColorEdge},
      {ImGuiCol_TextSelectedBg, ui::ColorSelection}, {ImGuiCol_NavHighlight, ui::ColorAccent},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(ImGui::GetStyleColorName(e.slot));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(light.Colors[e.slot]), e.color);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(dark.Colors[e.slot]), e.color);
  }
  for (const ImGuiStyle* s : {&light, &dark}) {
    EXPECT_EQ(s->FrameRounding, 3.0f);
    EXPECT_EQ(s->FrameBorderSize, 1.0f);
  }
  // Premultiplied palette entries are stored straight: the edge is (59, 62, 74) over alpha 89.
  EXPECT_EQ(ui::ColorEdge, IM_COL32(169, 178, 212, 89));
}

TEST(ActionButton, DisabledKeepsItsColoursAtDisabledOpacityAndIgnoresClicks) {
  test::UiDriver ui;
  int clicks = 0;
  bool enabled = false;
  auto draw = [&] {
    begin_window();
    if (ui::action_button("UPDATE", false, ImVec2(120, 34), enabled)) ++clicks;
    ImGui::End();
  };
  ui.settle(draw);
  auto item = ui.find("UPDATE");
  ASSERT_TRUE(item) << ui.dump();
  EXPECT_FALSE(item->enabled);
  EXPECT_NEAR(item->max.x - item->min.x, 120.0f, 0.5f);
  EXPECT_NEAR(item->max.y - item->min.y, 34.0f, 0.5f);
  const ImU32 disabled_color = item->color;
  ASSERT_TRUE(ui.click_item("UPDATE", draw));
  EXPECT_EQ(clicks, 0);

  enabled = true;
  ui.settle(draw);
  item = ui.find("UPDATE");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->enabled);
  EXPECT_EQ(item->color, ui::kMutedText);
  // Same colour, only the alpha scaled by the toolkit's disabled opacity.
  const float alpha = ImGui::GetStyle().DisabledAlpha;
  EXPECT_EQ(disabled_color & ~IM_COL32_A_MASK, ui::kMutedText & ~IM_COL32_A_MASK);
  EXPECT_NEAR(static_cast<float>(disabled_color >> IM_COL32_A_SHIFT), 255.0f * alpha, 1.0f);
  ASSERT_TRUE(ui.click_item("UPDATE", draw));
  EXPECT_EQ(clicks, 1);
}

TEST(TextField, PasswordModeNeverDrawsTheTypedCharacters) {
  for (bool password : {false, true}) {
    SCOPED_TRACE(password ? "password" : "plain");
    test::UiDriver ui;
    std::string text;
    auto draw = [&] {
      begin_window();
      ui::text_field("##pw", text, "Password", 260, 34, password);
      ImGui::End();
    };
    ui.settle(draw);
    ASSERT_TRUE(ui.click_item("Password", draw));
    ui.type_text("kqzx", draw);
    ASSERT_EQ(text, "kqzx");
    const int typed = drawn_copies('k') + drawn_copies('q') + drawn_copies('z') + drawn_copies('x');
    if (password) {
      EXPECT_EQ(typed, 0);
      EXPECT_EQ(drawn_copies('*'), 4);  // one mask per character
    } else {
      EXPECT_EQ(typed, 4);  // the check sees drawn characters when they are there
      EXPECT_EQ(drawn_copies('*'), 0);
    }
  }
}

TEST(TextField, HintInHintColourAndTextVerticallyCentred) {
  test::UiDriver ui;
  std::string text;
  auto draw = [&] {
    begin_window();
    ui::text_field("##n", text, "Name", 260, 34);
    ImGui::End();
  };
  ui.settle(draw);
  auto field = ui.find("Name");
  ASSERT_TRUE(field);
  EXPECT_NEAR(field->max.y - field->min.y, 34.0f, 0.5f);
  EXPECT_NEAR(field->max.x - field->min.x, 260.0f, 0.5f);
  // The hint's first glyph stands 12 px in from the left, its line centred in the 34 px height.
  const std::vector<ui::DrawnGlyph> n = drawn_copies_of('N');
  ASSERT_EQ(n.size(), 1u);
  EXPECT_NEAR(n[0].origin.x, field->min.x + 12.0f, 1.0f);
  EXPECT_NEAR(n[0].origin.y, field->min.y + 9.0f + ui::ascent_points(16.0f), 1.0f);
  EXPECT_EQ(n[0].color, ui::kHintText);
}

TEST(Text, SpacingAndTruncation) {
  test::UiDriver ui;
  ui.frame([] {});
  const ImVec2 plain = ui::spaced_text_size("KESTRUNE", 92.0f, 0.0f);
  const ImVec2 spaced = ui::spaced_text_size("KESTRUNE", 92.0f, 6.0f);
  EXPECT_FLOAT_EQ(spaced.x, plain.x + 8 * 6.0f);

  // Spacing counts characters, not bytes.
  EXPECT_FLOAT_EQ(ui::spaced_text_size("\xC3\x84\xC3\x84", 16.0f, 2.0f).x,
                  ui::spaced_text_size("\xC3\x84\xC3\x84", 16.0f, 0.0f).x + 4.0f);

  EXPECT_EQ(ui::truncate_to_width("short", 16.0f, 400.0f), "short");
  const std::string long_text(200, 'm');
  const std::string cut = ui::truncate_to_width(long_text, 16.0f, 120.0f);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(ui::spaced_text_size(cut, 16.0f, 0.0f).x, 120.0f);
  EXPECT_GT(ui::spaced_text_size(cut, 16.0f, 0.0f).x, 90.0f);

  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xC3\x84";
  const std::string cut2 = ui::truncate_to_width(umlauts, 16.0f, 100.0f);
  const std::string kept = cut2.substr(0, cut2.size() - 3);
  EXPECT_EQ(kept.size() % 2, 0u);  // whole two-byte characters only
  EXPECT_EQ(umlauts.compare(0, kept.size(), kept), 0);
}

TEST(Text, SpacedTextAdvancesEachGlyph) {
  test::UiDriver ui;
  auto second_glyph_x = [&](float spacing) {
    ui.frame([&] {
      begin_window();
      ui::draw_spaced_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), "II", 12.0f, spacing, ui::kMutedText);
      ImGui::End();
    });
    std::vector<float> xs;
    for (const ui::DrawnGlyph& g : drawn_copies_of('I')) xs.push_back(g.origin.x);
    EXPECT_EQ(xs.size(), 2u);
    return xs.size() == 2 ? xs[1] - xs[0] : 0.0f;
  };
  const float base = second_glyph_x(0.0f);
  EXPECT_NEAR(second_glyph_x(1.5f) - base, 1.5f, 1.0f);
  EXPECT_NEAR(second_glyph_x(6.0f) - base, 6.0f, 1.0f);
}

TEST(ErrorLine, DrawsOnlyAPresentNonEmptyError) {
  test::UiDriver ui;
  FrameSnapshot snap;
  auto draw = [&] {
    begin_window();
    ui::error_line(snap);
    ImGui::End();
  };
  for (auto err : {std::optional<Error>{}, std::optional<Error>{lobby_refused("")}}) {
    snap.shared.error = err;
    ui.settle(draw, 1);
    EXPECT_TRUE(ui.items().empty()) << ui.dump();
  }
  snap.shared.error = lobby_unreachable();
  ui.settle(draw, 1);
  auto item = ui.find("The lobby could not be reached.");
  ASSERT_TRUE(item) << ui.dump();
  EXPECT_EQ(item->color, ui::kErrorRed);
}

TEST(FittedText, WholeLinesOnlyAndTheRestOnHover) {
  test::UiDriver ui;
  const std::string para = "Words that wrap over several lines of a narrow column, every one of them kept.";
  struct Case {
    const char* what;
    std::string text;
    float max_height;
    std::size_t lines;  // shown
    bool cut;
  } cases[] = {
      {"one short line", "Refused.", 100.0f, 1, false},
      {"wraps and fits", para, 200.0f, 0, false},  // 0: as many as the text needs
      {"needs more than two", para, 2 * 14.0f + 5.0f, 2, true},
      {"room for less than one", para, 6.0f, 1, true},
      {"line feeds break lines", "First.\nSecond.", 100.0f, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto draw = [&] {
      begin_window();
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      ImGui::BeginChild("narrow", ImVec2(120, 250));  // no padding: 120 wide inside
      ui::fitted_text(c.text, 14.0f, ui::kErrorRed, c.max_height);
      ImGui::EndChild();
      ImGui::End();
    };
    ui.move_mouse(ImVec2(500, 290), draw);
    const auto wrapped = ui::wrap_lines(c.text, 14.0f, 120.0f);
    const std::size_t want = c.lines ? c.lines : wrapped.size();
    ASSERT_EQ(ui.items().size(), want) << ui.dump();
    for (std::size_t i = 0; i < want; ++i) {
      const auto& line = ui.items()[i];
      EXPECT_FLOAT_EQ(line.min.y - ui.items()[0].min.y, 14.0f * static_cast<float>(i));
      EXPECT_LE(line.max.y - ui.items()[0].min.y, std::max(c.max_height, 14.0f));
      EXPECT_LE(ui::spaced_text_size(line.label, 14.0f, 0.0f).x, 120.0f);
      if (!c.cut) {
        EXPECT_EQ(line.label, wrapped[i]);
      }
    }
    EXPECT_EQ(ui.items().back().label.ends_with("\xE2\x80\xA6"), c.cut) << ui.items().back().label;
    ui.move_mouse(ImVec2(30, 15), draw);
    EXPECT_EQ(ui.has_text(c.text), c.cut || want == 1) << ui.dump();
  }
  EXPECT_GE(ui::wrap_lines(para, 14.0f, 120.0f).size(), 3u);  // the column really is narrow
  // The wrapped lines hold every word of the text, in order.
  std::string joined;
  for (auto line : ui::wrap_lines(para, 14.0f, 90.0f)) joined += std::string(line) + " ";
  EXPECT_EQ(joined, para + " ");
}

TEST(NameWithDot, TruncatesLongNames) {
  test::UiDriver ui;
  auto draw = [] {
    begin_window();
    ui::name_with_dot(ui::kOnlineGreen, std::string(80, 'w'), 150.0f);
    ImGui::End();
  };
  ui.settle(draw, 1);
  ASSERT_EQ(ui.items().size(), 1u) << ui.dump();
  const auto& item = ui.items()[0];
  EXPECT_EQ(item.label.substr(item.label.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(item.min.x, 8.0f + 8.0f + 8.0f);  // window padding, dot cell, gap
  EXPECT_LE(item.max.x, 8.0f + 150.0f);
}

}  // namespace
}  // namespace kestrune
