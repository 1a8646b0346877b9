// The embedded Fira Sans Condensed SemiBold face, with system fonts standing in behind it
// for the characters it lacks, and the atlas that holds the glyphs the window really shows:
// shaped text (style/text_layout.h) draws glyphs by index from it, rasterised at the
// display's scale. Also the key-art picture. GUI thread (or a headless test's thread),
// with an ImGui context.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kestrune::ui {

class FontFace;

inline constexpr float kFontSizes[] = {12.0f, 14.0f, 16.0f, 20.0f, 92.0f};

// Adds the embedded face at every size to the current context's atlas for the toolkit's own
// measuring (the 16-pt face is the default font; the toolkit's own font stays available for
// monospace text). `raster_scale` is the display's scale: glyphs are rasterised at size ×
// scale and shown at their logical size. Call once per context, before the first frame.
void build_fonts(float raster_scale = 1.0f);

// Text about to be laid out: for characters not met before, finds the face that draws them
// (the embedded face, else a system font); a character none can draw is named once in the log.
void use_text(std::string_view utf8);
// Bakes the glyphs at another scale at the next rebuild (the window moved to a display of
// another scale).
void set_raster_scale(float raster_scale);
float raster_scale();

// True when this frame drew glyphs the atlas lacks, or the scale changed: the frame's
// picture is wrong and should be drawn again after rebuild_fonts_if_needed.
bool fonts_need_rebuild();
// Between frames (never between NewFrame and Render): rasterises the glyphs met and
// rebuilds the atlas. True when the atlas changed, so the renderer's font texture must be
// made anew.
bool rebuild_fonts_if_needed();

// Where a character's glyph comes from, once it has been met: the embedded face, a system
// font file, or nowhere (the window then draws a placeholder box).
struct GlyphSource {
  enum class Kind { Embedded, System, Missing };
  Kind kind = Kind::Missing;
  std::filesystem::path file;  // the system font's
};
GlyphSource glyph_source(char32_t c);

// The faces shaped text is drawn with: 0 is the embedded face, then the system's stand-ins
// in the order they were found. Indices stay valid for the process's lifetime.
const FontFace& face(int index);
// The face that draws `c` (after use_text met it): the embedded face where it has a glyph,
// else the first stand-in that has one; -1 when none has.
int face_for(char32_t c);
// Every face is drawn at one em for a text size, the embedded face's (its ascender to
// descender spans the size), so a stand-in's letters stand as tall as the embedded ones.
float em_points(float size);
// The baseline's distance below the top of a line of `size`.
float ascent_points(float size);

// A glyph's place in the atlas and its bitmap's offset from the pen, in raster pixels.
struct AtlasGlyph {
  ImVec2 uv0{0, 0}, uv1{0, 0};
  float left = 0, top = 0, width = 0, height = 0;
  bool colour = false;  // drawn in its own colours, not in the text's
};
// The glyph `glyph` of face `face_index` at text size `size`; nullptr while the atlas does
// not hold it yet (it is noted for the next rebuild, and the frame is to be drawn again).
const AtlasGlyph* atlas_glyph(int face_index, std::uint32_t glyph, float size);
// The glyph as the atlas holds it now, without asking for it; nullptr when it does not.
const AtlasGlyph* find_atlas_glyph(int face_index, std::uint32_t glyph, float size);
// Glyphs the atlas holds or has been asked for.
std::size_t atlas_glyph_count();

// The face baked at `size` (the nearest baked size); needs build_fonts first.
ImFont* font(float size);
// The toolkit's own font, for monospace text.
ImFont* mono_font();

// The embedded key art decoded to RGBA8 (1920 × 1080).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};
Image decode_key_art();

}  // namespace kestrune::ui
