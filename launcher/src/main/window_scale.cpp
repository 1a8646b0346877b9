#include "main/window_scale.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/launch_settings.h"

namespace kestrune {

float scale_from_dpi(float dpi) {
  if (!(dpi > 0.0f) || !std::isfinite(dpi)) return 1.0f;
  return std::clamp(std::round(dpi / 96.0f * 4.0f) / 4.0f, kMinScale, kMaxScale);
}

WindowScale choose_window_scale(const ScaleReport& r) {
  const float per_unit = r.pixels_per_unit > 0.0f && std::isfinite(r.pixels_per_unit) ? r.pixels_per_unit : 1.0f;
  float scale = 1.0f;
  if (r.forced) scale = *r.forced;
  else if (per_unit > 1.0f) scale = per_unit;
  else if (r.desktop_dpi) scale = scale_from_dpi(*r.desktop_dpi);
  return {scale, scale / per_unit};
}

ScaleReport report_scale(SDL_Window* window, std::optional<float> forced, std::optional<float> dpi) {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  ScaleReport r;
  r.forced = forced;
  r.pixels_per_unit = w > 0 && dw > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  r.desktop_dpi = dpi;
  return r;
}

void size_window(SDL_Window* window, const WindowScale& scale, float width_points, float height_points) {
  const int w = static_cast<int>(std::lround(width_points * scale.units_per_point));
  const int h = static_cast<int>(std::lround(height_points * scale.units_per_point));
  int now_w = 0, now_h = 0;
  SDL_GetWindowSize(window, &now_w, &now_h);
  if (now_w == w && now_h == h) return;
  SDL_SetWindowSize(window, w, h);
}

void window_to_points(SDL_Window* window, const WindowScale& scale) {
  if (scale.units_per_point == 1.0f) return;  // the backend's numbers are points already
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  const float u = scale.units_per_point;
  if (w <= 0 || h <= 0) return;  // minimised: the backend has set an empty display
  io.DisplaySize = ImVec2(static_cast<float>(w) / u, static_cast<float>(h) / u);
  io.DisplayFramebufferScale = ImVec2(static_cast<float>(dw) / io.DisplaySize.x, static_cast<float>(dh) / io.DisplaySize.y);
  if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / u, io.MousePos.y / u);
}

}  // namespace kestrune
