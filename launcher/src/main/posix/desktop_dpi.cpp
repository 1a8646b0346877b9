#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "main/window_scale.h"

namespace kestrune {

// SDL reads only the monitors' physical size from RandR, never Xft.dpi (the number the
// desktop's own scaling setting writes), so both are read from the X server here.
std::optional<float> desktop_dpi(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
    return std::nullopt;
  Display* display = info.info.x11.display;
  if (const char* xft = XGetDefault(display, "Xft", "dpi")) {
    char* end = nullptr;
    const double dpi = std::strtod(xft, &end);
    if (end != xft && dpi > 0.0) return static_cast<float>(dpi);
  }
  const int screen = DefaultScreen(display);
  const int mm = DisplayWidthMM(display, screen);
  if (mm <= 0) return std::nullopt;
  return static_cast<float>(DisplayWidth(display, screen) * 25.4 / mm);
}

}  // namespace kestrune
