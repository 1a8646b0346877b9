// The embedded Fira Sans Condensed SemiBold face, baked at every size the panels use for
// the characters the window really shows, with system fonts merged behind it for the
// characters it lacks; and the key-art picture. GUI thread (or a headless test's
// thread), with an ImGui context.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kestrune::ui {

inline constexpr float kFontSizes[] = {12.0f, 14.0f, 16.0f, 20.0f, 92.0f};

// Adds the embedded face at every size to the current context's atlas (the 16-pt face is
// the default font; the toolkit's own font stays available for monospace text) and builds
// the atlas for Latin-1 and the marks the window draws itself. `raster_scale` is the
// display's scale: glyphs are rasterised at size × scale and shown at their logical size.
// Call once per context, before the first frame.
void build_fonts(float raster_scale = 1.0f);

// Text about to be drawn: characters the atlas has not met yet are noted for the next
// rebuild. The widgets call it for every text they draw or measure.
void use_text(std::string_view utf8);
// Bakes the faces at another scale at the next rebuild (the window moved to a display of
// another scale).
void set_raster_scale(float raster_scale);
float raster_scale();

// True when this frame met characters the atlas lacks, or the scale changed: the frame's
// picture is wrong and should be drawn again after rebuild_fonts_if_needed.
bool fonts_need_rebuild();
// Between frames (never between NewFrame and Render): takes in the characters met, from
// the embedded face where it has them and otherwise from a system font, and rebuilds the
// atlas. True when the atlas changed, so the renderer's font texture must be made anew.
bool rebuild_fonts_if_needed();

// Where the atlas takes a character from, once it has met it: the embedded face, a system
// font file, or nowhere (the toolkit then draws its replacement mark).
struct GlyphSource {
  enum class Kind { Embedded, System, Missing };
  Kind kind = Kind::Missing;
  std::filesystem::path file;  // the system font's
};
GlyphSource glyph_source(char32_t c);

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
