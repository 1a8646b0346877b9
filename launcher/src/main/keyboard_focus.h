// Keyboard focus across the whole window: Tab and Shift+Tab walk every control the panels
// draw, in reading order and across panels; Enter and Space press the focused button; a
// field that gets the focus starts editing. The toolkit's own tabbing, which stays inside
// one child window and skips buttons, is switched off in its favour. GUI thread, inside an
// ImGui frame.
#pragma once

#include <imgui.h>

namespace kestrune::ui::focus {

enum class Kind { Button, Field };

// Call before the control with `id` takes its input this frame. True when Enter or Space
// pressed it (the caller still ignores the press while the control is disabled).
bool before(ImGuiID id);

// Call right after the control was added (it is the toolkit's last item). Controls are
// read in the order they are drawn, except inside a row, which is read left to right
// whatever order its parts are drawn in. Draws the focus mark when it is due and brings a
// control the keyboard just moved to into view.
void after(ImGuiID id, Kind kind, bool enabled);

// The controls drawn from here on belong to the panel `name` (nullptr: to none). When the
// focused control goes away with its whole panel (the sign-in form replaced by the friends
// list), Tab goes on from the first control of what took the panel's place; when it goes
// away alone (a row answered), from the control now in its place.
void panel(const char* name);

// Brackets the parts of one row (row buttons are laid out right to left).
void begin_row();
void end_row();

// The control that has the focus (0 when none) and whether its mark is shown: only while
// the keyboard moved the focus, until the next click.
ImGuiID focused();
bool mark_shown();

}  // namespace kestrune::ui::focus
