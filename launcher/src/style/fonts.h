// The embedded Fira Sans Condensed SemiBold face, baked at every size the panels use, and
// the key-art picture. GUI thread (or a headless test's thread), with an ImGui context.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <vector>

namespace kestrune::ui {

inline constexpr float kFontSizes[] = {12.0f, 14.0f, 16.0f, 20.0f, 92.0f};

// Adds the embedded face at every size to the current context's atlas (the 16-pt face is
// the default font; the toolkit's own font stays available for monospace text) and builds
// the atlas. `raster_scale` is the display's scale: glyphs are rasterised at size × scale
// and shown at their logical size. Call once per context, before the first frame.
void build_fonts(float raster_scale = 1.0f);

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
