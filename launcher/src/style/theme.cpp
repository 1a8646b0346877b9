#include "style/theme.h"

#include <imgui.h>

#include "style/palette.h"

namespace kestrune::ui {

void install_theme() {
  ImGuiStyle& s = ImGui::GetStyle();
  s.FrameRounding = 3.0f;
  s.Colors[ImGuiCol_Text] = ImGui::ColorConvertU32ToFloat4(ColorText);
  s.Colors[ImGuiCol_FrameBg] = ImGui::ColorConvertU32ToFloat4(ColorSurface);
}

}  // namespace kestrune::ui
