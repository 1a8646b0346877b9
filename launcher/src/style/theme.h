// The launcher's one look, installed into the ImGui style once before the first frame.
// GUI thread.
#pragma once

namespace kestrune::ui {

// Writes the theme into the current context's style. The same values whatever the
// system's light or dark setting: ImGui keeps one style.
void install_theme();

}  // namespace kestrune::ui
