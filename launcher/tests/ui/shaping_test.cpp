// Text in every script the players write, judged by the glyphs and places the shaper gives
// (not by eye): right-to-left runs read right to left, Arabic letters join, Indic clusters
// and Thai marks sit where the script puts them, a name that mixes directions is ordered by
// the bidirectional algorithm, emoji come from the emoji font, stand-in faces are as tall
// as the embedded one, and cuts and carets follow clusters and direction.
#include <gtest/gtest.h>
#include <hb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "main/widgets.h"
#include "style/font_face.h"
#include "style/fonts.h"
#include "style/text_layout.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

using ui::PlacedGlyph;
using ui::ShapedLine;
using ui::TextCluster;

void begin_window() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(600, 300));
  ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
}

// The clusters' left edges in logical order.
std::vector<float> cluster_lefts(const ShapedLine& line, std::uint32_t from, std::uint32_t to) {
  std::vector<float> xs;
  for (const TextCluster& c : line.clusters)
    if (c.begin >= from && c.begin < to) xs.push_back(c.x0);
  return xs;
}

const TextCluster* cluster_at(const ShapedLine& line, std::uint32_t byte) {
  for (const TextCluster& c : line.clusters)
    if (byte >= c.begin && byte < c.end) return &c;
  return nullptr;
}

std::vector<PlacedGlyph> glyphs_of(const ShapedLine& line, std::uint32_t cluster) {
  std::vector<PlacedGlyph> out;
  for (const PlacedGlyph& g : line.glyphs)
    if (g.cluster == cluster) out.push_back(g);
  return out;
}

// The glyph the face of `c` maps it to before any shaping.
std::uint32_t nominal(char32_t c) {
  const int f = ui::face_for(c);
  return f < 0 ? 0 : ui::face(f).glyph(c);
}

// Ink box of a placed glyph in points, y down: {top, bottom}.
std::pair<float, float> ink_rows(const PlacedGlyph& g, float size) {
  hb_glyph_extents_t e{};
  hb_font_get_glyph_extents(ui::face(g.face).shaper(), g.glyph, &e);
  const float unit = ui::em_points(size) / static_cast<float>(ui::face(g.face).units_per_em());
  return {g.y - static_cast<float>(e.y_bearing) * unit, g.y - static_cast<float>(e.y_bearing + e.height) * unit};
}

float ink_height(std::string_view one_char, float size) {
  const ShapedLine& line = ui::shape_line(one_char, size);
  EXPECT_EQ(line.glyphs.size(), 1u) << one_char;
  if (line.glyphs.empty()) return 0.0f;
  const auto [top, bottom] = ink_rows(line.glyphs[0], size);
  return bottom - top;
}

struct Shaping : ::testing::Test {
  test::UiDriver ui;
  Shaping() { ui.frame([] {}); }
};

TEST_F(Shaping, RightToLeftScriptsReadRightToLeftAndArabicLettersJoin) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"Arabic", "محمد علي"},
      {"Hebrew", "שרה כהן"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShapedLine& line = ui::shape_line(c.text, 16.0f);
    EXPECT_TRUE(line.rtl);
    for (const PlacedGlyph& g : line.glyphs) EXPECT_GE(g.face, 0);
    const std::vector<float> xs = cluster_lefts(line, 0, static_cast<std::uint32_t>(c.text.size()));
    ASSERT_GE(xs.size(), 6u);
    // Each cluster, in reading order, stands left of the one before it.
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LT(xs[i], xs[i - 1]) << "cluster " << i;
  }

  // Every letter of محمد takes its joined form: none is the glyph it has standing alone.
  const std::string word = "محمد";
  const ShapedLine& joined = ui::shape_line(word, 16.0f);
  ASSERT_EQ(joined.clusters.size(), 4u);
  for (const TextCluster& c : joined.clusters) {
    const std::string letter = word.substr(c.begin, c.end - c.begin);
    const ShapedLine& alone = ui::shape_line(letter, 16.0f);
    ASSERT_EQ(alone.glyphs.size(), 1u);
    const std::vector<PlacedGlyph> in_word = glyphs_of(joined, c.begin);
    ASSERT_EQ(in_word.size(), 1u);
    EXPECT_NE(in_word[0].glyph, alone.glyphs[0].glyph) << "letter at byte " << c.begin << " is unjoined";
  }
}

TEST_F(Shaping, IndicClustersFormConjunctsAndPutTheVowelSignFirst) {
  const std::string name = "प्रिया शर्मा";
  const ShapedLine& line = ui::shape_line(name, 16.0f);
  EXPECT_FALSE(line.rtl);
  const std::uint32_t virama = nominal(U'\u094D');
  ASSERT_NE(virama, 0u) << "no Devanagari font (scripts/setup installs one)";
  // The conjunct प्र and the reph of र्म take the virama into their forms: none is drawn.
  for (const PlacedGlyph& g : line.glyphs) EXPECT_NE(g.glyph, virama);
  // ि is written after प्र but stands before it: the cluster's leftmost glyph is not प.
  const std::vector<PlacedGlyph> pri = glyphs_of(line, 0);
  ASSERT_FALSE(pri.empty());
  const auto leftmost = std::min_element(pri.begin(), pri.end(), [](auto& a, auto& b) { return a.x < b.x; });
  EXPECT_NE(leftmost->glyph, nominal(U'\u092A'));
  const ShapedLine& pra = ui::shape_line("प्र", 16.0f);
  ASSERT_FALSE(pra.glyphs.empty());
  EXPECT_NE(leftmost->glyph, pra.glyphs.front().glyph);
  // Four clusters: प्रि, या, a space, शर्मा... at least the first ends where या begins.
  const TextCluster* first = cluster_at(line, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(name.substr(0, first->end), "प्रि");
}

TEST_F(Shaping, ThaiMarksStackWithoutCollidingAndThaiStandsAsTallAsLatin) {
  const std::string name = "สมศักดิ์";
  const ShapedLine& line = ui::shape_line(name, 20.0f);
  const std::uint32_t at = static_cast<std::uint32_t>(name.find("ดิ์"));
  const std::vector<PlacedGlyph> cluster = glyphs_of(line, cluster_at(line, at)->begin);
  ASSERT_EQ(cluster.size(), 3u);  // ด, ิ and ์
  // The two marks: the tone mark stands on the vowel, their ink apart.
  std::vector<std::pair<float, float>> marks{ink_rows(cluster[1], 20.0f), ink_rows(cluster[2], 20.0f)};
  std::sort(marks.begin(), marks.end());
  EXPECT_LE(marks[0].second, marks[1].first + 0.5f) << "the marks overlap";

  // A stand-in face is drawn at the embedded face's em: Thai consonants as tall as the
  // Latin x-height, Han characters as tall as the capitals.
  EXPECT_GE(ink_height("ส", 16.0f), 0.9f * ink_height("x", 16.0f));
#ifndef _WIN32  // Wine has no East Asian font
  EXPECT_GE(ink_height("山", 16.0f), 0.9f * ink_height("H", 16.0f));
#endif
}

TEST_F(Shaping, AMixedNameIsOrderedByTheBidirectionalAlgorithm) {
  // A left-to-right paragraph: "Ahmed", then the Arabic run, whose number after the Arabic
  // letters is part of it, so "2" stands left of محمد.
  const std::string name = "Ahmed محمد 2";
  const ShapedLine& line = ui::shape_line(name, 16.0f);
  EXPECT_FALSE(line.rtl);
  const std::uint32_t arabic = static_cast<std::uint32_t>(name.find("م")), two = static_cast<std::uint32_t>(name.find('2'));
  const std::vector<float> latin = cluster_lefts(line, 0, 5);
  const std::vector<float> rtl = cluster_lefts(line, arabic, two - 1);
  ASSERT_EQ(latin.size(), 5u);
  ASSERT_EQ(rtl.size(), 4u);
  for (std::size_t i = 1; i < latin.size(); ++i) EXPECT_GT(latin[i], latin[i - 1]);
  for (std::size_t i = 1; i < rtl.size(); ++i) EXPECT_LT(rtl[i], rtl[i - 1]);
  const float x2 = cluster_at(line, two)->x0;
  EXPECT_GT(x2, latin.back());
  EXPECT_LT(x2, *std::min_element(rtl.begin(), rtl.end()));
}

TEST_F(Shaping, EmojiComeFromTheEmojiFontAndWhatNoFontHasIsABox) {
  const std::string name = "Zoë 🎮";
  ui.frame([&] {
    begin_window();
    ui::spaced_text(name, 16.0f, 0.0f, IM_COL32_WHITE);
    ui::spaced_text("a\U0010FFFDb", 16.0f, 0.0f, IM_COL32_WHITE);
    ImGui::End();
  });
#ifndef _WIN32  // Wine has no emoji font
  const int emoji_face = ui::face_for(U'\U0001F3AE');
  ASSERT_GT(emoji_face, 0) << "no emoji font (scripts/setup installs one)";
  const ShapedLine& line = ui::shape_line(name, 16.0f);
  const PlacedGlyph& last = line.glyphs.back();
  EXPECT_EQ(last.face, emoji_face);
  const ui::AtlasGlyph* drawn = ui::find_atlas_glyph(last.face, last.glyph, 16.0f);
  ASSERT_NE(drawn, nullptr);
  EXPECT_GT(drawn->width, 8.0f);
  EXPECT_TRUE(drawn->colour);  // the installed emoji font has colour bitmaps
#endif

  // U+10FFFD is in no font: a box of its own, between the letters' glyphs, and no glyph.
  const ShapedLine& boxed = ui::shape_line("a\U0010FFFDb", 16.0f);
  ASSERT_EQ(boxed.glyphs.size(), 3u);
  EXPECT_EQ(boxed.glyphs[1].face, -1);
  EXPECT_GT(boxed.glyphs[1].advance, 4.0f);
  EXPECT_EQ(ui::glyph_source(U'\U0010FFFD').kind, ui::GlyphSource::Kind::Missing);
  EXPECT_NE(boxed.glyphs[0].glyph, nominal(U'?'));
  EXPECT_NE(boxed.glyphs[2].glyph, nominal(U'?'));
}

TEST_F(Shaping, LettersStayEvenlySpacedAtFractionalScales) {
  for (float scale : {1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    ui::set_raster_scale(scale);
    ui.frame([] {});
    const ShapedLine& line = ui::shape_line("ACCOUNT", 12.0f, 1.0f);
    ASSERT_EQ(line.glyphs.size(), 7u);
    float pen = 0.0f;
    for (const PlacedGlyph& g : line.glyphs) {
      // On the raster's pixel grid, within half a pixel of where the unrounded pen is.
      EXPECT_NEAR(g.x * scale, std::round(g.x * scale), 1e-3f);
      EXPECT_NEAR(g.x * scale, pen * scale, 0.5f + 1e-3f);
      pen += g.advance + 1.0f;
    }
    // Drawn at a place off the pixel grid, the glyphs still land on it, gaps unchanged.
    ui.frame([&] {
      begin_window();
      ui::draw_spaced_text(ImGui::GetWindowDrawList(), ImVec2(10.3f, 7.7f), "ACCOUNT", 12.0f, 1.0f, IM_COL32_WHITE);
      ImGui::End();
    });
    const std::vector<ui::DrawnGlyph>& drawn = ui::drawn_glyphs();
    ASSERT_EQ(drawn.size(), 7u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_NEAR(drawn[i].origin.x * scale, std::round(drawn[i].origin.x * scale), 1e-3f);
      if (i > 0) {
        EXPECT_NEAR(drawn[i].origin.x - drawn[i - 1].origin.x, line.glyphs[i].x - line.glyphs[i - 1].x, 1e-3f);
      }
    }
  }
  ui::set_raster_scale(1.0f);
}

TEST_F(Shaping, LetterSpacingNeverPullsConnectedLettersApart) {
  // A spaced caption in a script whose letters connect keeps every glyph where the unspaced
  // line has it; a Latin word beside it is still spaced.
  for (const char* text : {"الأصدقاء", "मित्र"}) {
    SCOPED_TRACE(text);
    const ShapedLine& plain = ui::shape_line(text, 12.0f);
    const ShapedLine& spaced = ui::shape_line(text, 12.0f, 1.5f);
    ASSERT_EQ(plain.glyphs.size(), spaced.glyphs.size());
    for (std::size_t i = 0; i < plain.glyphs.size(); ++i) EXPECT_FLOAT_EQ(spaced.glyphs[i].x, plain.glyphs[i].x);
    EXPECT_FLOAT_EQ(spaced.width, plain.width);
  }
  EXPECT_GT(ui::shape_line("FRIENDS", 12.0f, 1.5f).width, ui::shape_line("FRIENDS", 12.0f).width + 8.0f);
}

TEST_F(Shaping, CutsFallOnClusterBoundariesOnTheSideTheDirectionSays) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"Hindi", "प्रिया शर्मा प्रिया शर्मा प्रिया शर्मा"},
      {"Thai", "สมศักดิ์ สมศักดิ์ สมศักดิ์ สมศักดิ์"},
      {"Hebrew", "שרה כהן שרה כהן שרה כהן שרה כהן"},
      {"Arabic", "محمد علي محمد علي محمد علي"},
  };
  static const std::string kEllipsis = "\xE2\x80\xA6";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShapedLine& whole = ui::shape_line(c.text, 16.0f);
    const std::string cut = ui::truncate_to_width(c.text, 16.0f, whole.width * 0.45f);
    ASSERT_GT(cut.size(), kEllipsis.size());
    ASSERT_EQ(cut.substr(cut.size() - kEllipsis.size()), kEllipsis);
    const std::string kept = cut.substr(0, cut.size() - kEllipsis.size());
    EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0);
    bool on_boundary = false;
    for (const TextCluster& cl : whole.clusters) on_boundary = on_boundary || cl.end == kept.size();
    EXPECT_TRUE(on_boundary) << "cut inside a cluster at byte " << kept.size();
    const ShapedLine& shown = ui::shape_line(cut, 16.0f);
    EXPECT_LE(shown.width, whole.width * 0.45f + 0.01f);
    // The ellipsis stands at the end of the reading: right in a left-to-right line, left
    // in a right-to-left one.
    const TextCluster* dots = cluster_at(shown, static_cast<std::uint32_t>(kept.size()));
    ASSERT_NE(dots, nullptr);
    for (const TextCluster& cl : shown.clusters) {
      if (&cl == dots) continue;
      if (shown.rtl) {
        EXPECT_LE(dots->x1, cl.x0 + 0.01f);
      } else {
        EXPECT_GE(dots->x0, cl.x1 - 0.01f);
      }
    }
  }
}

// Right-to-left typing: the caret and the selection move in logical order, and a click
// puts the caret where the shaped text has that point; an emoji is one character.
TEST_F(Shaping, TextFieldsEditRightToLeftTextInLogicalOrder) {
  std::string text;
  auto draw = [&] {
    begin_window();
    ui::text_field("##name", text, "Name", 300, 34);
    ImGui::End();
  };
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("Name", draw));
  ui.type_text("שלום", draw);
  ASSERT_EQ(text, "שלום");
  const ImGuiID id = ImHashStr("##name", 0, ImHashStr("t"));
  ImGuiInputTextState* st = ImGui::GetInputTextState(id);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Stb.cursor, 4);

  const ShapedLine& line = ui::shape_line(text, 16.0f);
  const auto size = static_cast<std::uint32_t>(text.size());
  // The caret after the last letter stands at the line's left end; one step back (logical)
  // moves it right, past ם.
  const float at_end = ui::caret_x(line, size, size);
  const float one_back = ui::caret_x(line, static_cast<std::uint32_t>(text.find("ם")), size);
  EXPECT_NEAR(at_end, 0.0f, 0.5f);
  EXPECT_GT(one_back, at_end);
  EXPECT_NEAR(ui::caret_x(line, 0, size), line.width, 0.5f);

  // A click near the field's left end of the text is the logical end; near the right end
  // (the first letter) the logical start.
  const auto field = ui.find("Name");
  ASSERT_TRUE(field);
  ui.click(ImVec2(field->min.x + 12.0f + line.width - 1.0f, (field->min.y + field->max.y) * 0.5f), draw);
  st = ImGui::GetInputTextState(id);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Stb.cursor, 0);
  ui.click(ImVec2(field->min.x + 12.0f + 1.0f, (field->min.y + field->max.y) * 0.5f), draw);
  EXPECT_EQ(ImGui::GetInputTextState(id)->Stb.cursor, 4);
  // Shift+Left twice from the end selects the last two letters, logically.
  ui.press_key(ImGuiKey_LeftArrow, draw, true);
  ui.press_key(ImGuiKey_LeftArrow, draw, true);
  st = ImGui::GetInputTextState(id);
  EXPECT_EQ(std::min(st->Stb.select_start, st->Stb.select_end), 2);
  EXPECT_EQ(std::max(st->Stb.select_start, st->Stb.select_end), 4);
  EXPECT_EQ(text, "שלום");

  // Characters above U+FFFF are typed and kept whole: one character each for the editor.
  ui.press_key(ImGuiKey_End, draw);
  ui.type_text(" 🎮", draw);
  EXPECT_EQ(text, "שלום 🎮");
  EXPECT_EQ(ImGui::GetInputTextState(id)->Stb.cursor, 6);
  ui.press_key(ImGuiKey_Backspace, draw);
  EXPECT_EQ(text, "שלום ");
}

}  // namespace
}  // namespace kestrune
