#include "style/theme.h"

#include <imgui.h>

#include "style/palette.h"

namespace kestrune::ui {
namespace {
ImVec4 col(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }
}  // namespace

void install_theme() {
  ImGuiStyle& s = ImGui::GetStyle();
  ImVec4* c = s.Colors;

  // Every text style is drawn near-white, whatever state its widget is in. The text field
  // pushes its own hint colour over TextDisabled.
  c[ImGuiCol_Text] = col(ColorText);
  c[ImGuiCol_TextDisabled] = col(ColorText);

  // Widget fills: resting, hovered, pressed. Buttons and headers ("weak" fills) follow the
  // same states as frames.
  c[ImGuiCol_FrameBg] = col(ColorSurface);
  c[ImGuiCol_FrameBgHovered] = col(ColorRaised);
  c[ImGuiCol_FrameBgActive] = col(ColorRaised);
  c[ImGuiCol_Button] = col(ColorSurface);
  c[ImGuiCol_ButtonHovered] = col(ColorRaised);
  c[ImGuiCol_ButtonActive] = col(ColorRaised);
  c[ImGuiCol_Header] = col(ColorSurface);
  c[ImGuiCol_HeaderHovered] = col(ColorRaised);
  c[ImGuiCol_HeaderActive] = col(ColorRaised);

  // ImGui has one border colour: the resting one. The launcher's own widgets draw the
  // hovered (accent) and pressed (text) borders themselves.
  c[ImGuiCol_Border] = col(ColorEdge);
  s.FrameBorderSize = 1.0f;

  // Selection: selected text behind ColorSelection, the outline in the accent.
  c[ImGuiCol_TextSelectedBg] = col(ColorSelection);
  c[ImGuiCol_NavHighlight] = col(ColorAccent);

  // Tooltips and popups sit on the surface colour.
  c[ImGuiCol_PopupBg] = col(ColorSurface);

  s.FrameRounding = 3.0f;
  s.GrabRounding = 3.0f;
  // The launcher paints its own window; tooltips get a slightly softer corner.
  s.WindowBorderSize = 0.0f;
  s.PopupRounding = 4.0f;
}

}  // namespace kestrune::ui
