// Test support for the panel tests: the full-window host the main layout gives the panels,
// and finding drawn items by their row. Test thread.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/frame_snapshot.h"
#include "main/panels.h"
#include "main/ui_state.h"
#include "main/widgets.h"
#include "support/recording_actions.h"
#include "support/ui_driver.h"

namespace kestrune::test {

// The right column's content rectangle of a 1120 × 630 window, and its split into the
// friends list and the add-friend area.
inline const ImVec2 kColumnMin{1120 - 300 + 16, 40 + 16};
inline const ImVec2 kColumnMax{1120 - 16, 630 - 104 - 16};
inline const ImVec2 kListMax{kColumnMax.x, kColumnMax.y - 86};
inline const ImVec2 kAddMin{kColumnMin.x, kColumnMax.y - 86};

// Opens the main window the panels draw in, calls `body`, closes it.
template <class F>
void in_main_window(F&& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##main", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
  body();
  ImGui::End();
}

// The right column of a signed-in player ("me"): the friends panel with its party,
// invite and request sections, drawn from `snap`.
struct SignedInColumn : ::testing::Test {
  UiDriver ui;
  FrameSnapshot snap;
  UiState state;
  RecordingActions actions;
  UiDriver::Draw draw = [this] {
    in_main_window([&] {
      ui::draw_friends_panel(kColumnMin, kListMax, kAddMin, kColumnMax, snap, state, actions);
    });
  };

  SignedInColumn() {
    snap.shared.session = Session{"me", "tok"};
  }
};

// Recorded items whose label is `label`.
std::vector<ui::DrawnItem> all_with_label(const UiDriver& ui, std::string_view label);
// The item labelled `label` on the same row as the last text `row_text` (their vertical
// extents overlap), if any. The last, so a friend's row wins over the same name in the party.
std::optional<ui::DrawnItem> in_row_of(const UiDriver& ui, std::string_view row_text, std::string_view label);
ImVec2 centre(const ui::DrawnItem& item);
// Recorded items drawn in `color` (the lines of an error text, say), in drawing order.
std::vector<ui::DrawnItem> all_in_color(const UiDriver& ui, ImU32 color);

}  // namespace kestrune::test
