// The window's scale: how many pixels one logical point takes, where the number comes
// from on each system, and the SDL side that sizes the window and hands ImGui logical
// points. GUI thread.
#pragma once

#include <optional>

struct SDL_Window;

namespace kestrune {

struct WindowScale {
  float scale = 1.0f;            // pixels per logical point; fonts are baked at it
  float units_per_point = 1.0f;  // SDL window units per point: 1 where SDL itself scales
  bool operator==(const WindowScale&) const = default;
};

// What the system says about the display the window is on.
struct ScaleReport {
  std::optional<float> forced;  // the KESTRUNE_SCALE setting
  // Drawable pixels per SDL window unit: above 1 where SDL maps points to pixels itself
  // (Windows with its DPI scaling, Wayland, macOS); 1 on X11, where units are pixels.
  float pixels_per_unit = 1.0f;
  std::optional<float> desktop_dpi;  // X11's Xft.dpi or screen DPI; 96 per point at scale 1
};

// The setting when given; else SDL's own scaling where it has any; else the desktop's DPI
// in quarter steps from 1 to 4 (a fraction of a pixel per point blurs every stroke); else 1.
WindowScale choose_window_scale(const ScaleReport& report);
float scale_from_dpi(float dpi);

// X11: Xft.dpi when the desktop sets it, else the X screen's resolution. Nothing on other
// systems, whose scale SDL reports itself.
std::optional<float> desktop_dpi(SDL_Window* window);
// The window as it stands now, with the setting and the desktop DPI found at start-up.
ScaleReport report_scale(SDL_Window* window, std::optional<float> forced, std::optional<float> dpi);
// Sizes the window to `width_points` × `height_points` logical points at `scale`.
void size_window(SDL_Window* window, const WindowScale& scale, float width_points, float height_points);
// After the SDL backend's NewFrame: display size and mouse in logical points, the
// framebuffer scale in pixels per point.
void window_to_points(SDL_Window* window, const WindowScale& scale);

}  // namespace kestrune
