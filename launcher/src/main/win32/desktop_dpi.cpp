#include "main/window_scale.h"

namespace kestrune {

// SDL's DPI scaling reports each monitor's scale as drawable pixels per window unit.
std::optional<float> desktop_dpi(SDL_Window*) { return std::nullopt; }

}  // namespace kestrune
