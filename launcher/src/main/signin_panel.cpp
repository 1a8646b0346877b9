// Placeholder until this panel is written.
#include "main/panels.h"

namespace kestrune::ui {

void draw_signin_panel(ImVec2 min, ImVec2 max, const FrameSnapshot& snap, UiState& ui, Actions& actions) {
  (void)min; (void)max; (void)snap; (void)ui; (void)actions;
}

}  // namespace kestrune::ui
