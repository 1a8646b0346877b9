// Placeholder until this panel is written.
#include "main/panels.h"

namespace kestrune::ui {

void draw_friends_panel(ImVec2 list_min, ImVec2 list_max, ImVec2 add_min, ImVec2 add_max, const FrameSnapshot& snap,
                        UiState& ui, Actions& actions) {
  (void)list_min; (void)list_max; (void)add_min; (void)add_max; (void)ui;
  draw_party_sections(snap, actions);
}

}  // namespace kestrune::ui
