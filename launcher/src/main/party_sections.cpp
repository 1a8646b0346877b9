// Placeholder until this panel is written.
#include "main/panels.h"

namespace kestrune::ui {

void draw_party_sections(const FrameSnapshot& snap, Actions& actions) {
  (void)snap; (void)actions;
}

}  // namespace kestrune::ui
