// First cut of the main layout: the panels in their rectangles.
#include "main/panels.h"

namespace kestrune::ui {

LayoutResult draw_main_layout(const FrameSnapshot& snap, UiState& ui, Actions& actions, ImTextureID key_art,
                              ImVec2 key_art_size) {
  (void)key_art_size;
  LayoutResult result;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 p0 = vp->Pos;
  ImVec2 p1(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  ImGui::SetNextWindowPos(p0);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##main", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
  ImGui::GetWindowDrawList()->AddImage(key_art, p0, p1);
  ImVec2 col0(p1.x - 300 + 16, p0.y + 40 + 16), col1(p1.x - 16, p1.y - 104 - 16);
  if (snap.signed_in) {
    draw_friends_panel(col0, ImVec2(col1.x, col1.y - 86), ImVec2(col0.x, col1.y - 86), col1, snap, ui, actions);
  } else {
    draw_signin_panel(col0, col1, snap, ui, actions);
  }
  draw_play_panel(ImVec2(p0.x + 40, p1.y - 104), ImVec2(p1.x - 40, p1.y), snap, ui, actions);
  ImGui::End();
  return result;
}

}  // namespace kestrune::ui
