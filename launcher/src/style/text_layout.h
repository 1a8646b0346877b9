// Shaped, bidirectional lines of text: the Unicode Bidirectional Algorithm (FriBidi) splits
// a line into runs of one direction, each run is cut where its face or script changes and
// shaped by HarfBuzz, and the runs are placed in visual order; the glyphs, by glyph index
// from the embedded face or a system stand-in, are drawn from the font atlas. Every text
// the window shows goes through here. GUI thread, with an ImGui context.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::ui {

struct PlacedGlyph {
  int face = 0;  // -1: no installed font can draw the character; a placeholder box is drawn
  std::uint32_t glyph = 0;
  // The glyph's origin, relative to the line's top left corner, in points on the raster's
  // pixel grid; y is the glyph's baseline.
  float x = 0, y = 0;
  float advance = 0;
  std::uint32_t cluster = 0;  // byte offset, in the text, of the cluster it belongs to
  bool rtl = false;
};

// A cluster in logical order: the bytes [begin, end) of the text, drawn over [x0, x1).
struct TextCluster {
  std::uint32_t begin = 0, end = 0;
  float x0 = 0, x1 = 0;
  bool rtl = false;
};

struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;     // visual order, left to right
  std::vector<TextCluster> clusters;   // logical order
  float width = 0;                     // points, with the extra letter spacing after each cluster
  float size = 0;
  bool rtl = false;                    // the paragraph's direction, from its first strong character
};

// The line `text` at `size` points with `spacing` extra points after every cluster. Results
// are kept for the texts drawn again frame after frame. A line feed counts as a space.
const ShapedLine& shape_line(std::string_view text, float size, float spacing = 0.0f);
float text_width(std::string_view text, float size, float spacing = 0.0f);
// Draws the line with its top left corner at `pos` (moved to the nearest raster pixel).
void draw_line(ImDrawList* dl, ImVec2 pos, const ShapedLine& line, ImU32 color);

// The text cut at a cluster boundary so that it and a trailing "…" fit `max_width`; text that
// fits comes back unchanged. The cut keeps the logical start, so in a right-to-left line the
// ellipsis stands at the left.
std::string truncate_to_width(std::string_view text, float size, float max_width, float spacing = 0.0f);

// The lines a paragraph wraps into at `width`: after spaces, between East Asian characters,
// inside a word too long for a line at a cluster boundary, and at line feeds.
std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width);

// Caret and hit testing in a shaped line, by byte offsets in logical order.
// The caret's x for a caret before byte `offset` (the end of the text after the last).
float caret_x(const ShapedLine& line, std::uint32_t offset, std::uint32_t text_size);
// The caret offset nearest to x.
std::uint32_t offset_at(const ShapedLine& line, float x, std::uint32_t text_size);

// Test hook: while recording is on, draw_line notes every glyph it draws (cleared with the
// widgets' recorded items), so tests judge text by the glyphs and places the shaper gave.
struct DrawnGlyph {
  int face = 0;
  std::uint32_t glyph = 0;
  ImVec2 origin{0, 0};  // screen position of the glyph's origin (on its baseline)
  float size = 0;
  ImU32 color = 0;
};
void set_glyph_recording(bool on);
void clear_drawn_glyphs();
const std::vector<DrawnGlyph>& drawn_glyphs();

}  // namespace kestrune::ui
