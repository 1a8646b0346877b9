// The main layout and the panels it calls. Each panel draws from the frame's snapshot and
// reports what the player asked for through Actions. GUI thread, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include "main/actions.h"
#include "main/frame_snapshot.h"
#include "main/ui_state.h"

namespace kestrune::ui {

struct LayoutResult {
  bool animating = false;        // draw the next frame too
  bool sweeping = false;         // the checking sweep runs: it moves at a calmer pace
  ImVec2 title_buttons_min{0, 0};  // the title buttons' area, excluded from window dragging
  ImVec2 title_buttons_max{0, 0};
};

// Paints the whole window (background, chrome, header, right column, bottom band) and
// calls the panels.
LayoutResult draw_main_layout(const FrameSnapshot& snap, UiState& ui, Actions& actions, ImTextureID key_art,
                              ImVec2 key_art_size);

// The right column while signed out, in the column's content rectangle.
void draw_signin_panel(ImVec2 min, ImVec2 max, const FrameSnapshot& snap, UiState& ui, Actions& actions);
// The right column while signed in: the list area and the add-friend area.
void draw_friends_panel(ImVec2 list_min, ImVec2 list_max, ImVec2 add_min, ImVec2 add_max, const FrameSnapshot& snap,
                        UiState& ui, Actions& actions);
// Party, party invites and friend requests, at the top of the friends list.
void draw_party_sections(const FrameSnapshot& snap, Actions& actions);
// The play panel in the bottom band.
void draw_play_panel(ImVec2 min, ImVec2 max, const FrameSnapshot& snap, UiState& ui, Actions& actions);

}  // namespace kestrune::ui
