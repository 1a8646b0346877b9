#include "main/panel_rows.h"

#include <algorithm>
#include <string>

#include "main/keyboard_focus.h"
#include "main/widgets.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

constexpr float kButtonHeight = 24.0f;
constexpr float kNameHeight = 16.0f;

// A button's width is only known once it is drawn; the last drawn width is kept in the
// window's storage so a right-aligned button ends exactly on the row edge from the next
// frame on. The first frame uses the label's width plus the frame padding.
ImGuiID width_key(const char* label) { return ImGui::GetID((std::string("##width:") + label).c_str()); }

}  // namespace

void push_row_id(std::size_t place, std::string_view name) {
  ImGui::PushID(static_cast<int>(place));
  ImGui::PushID(name.data(), name.data() + name.size());
}

void pop_row_id() {
  ImGui::PopID();
  ImGui::PopID();
}

Row begin_row(bool senses_pointer) {
  focus::begin_row();
  Row row;
  row.min = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  row.max = ImVec2(row.min.x + width, row.min.y + kRowHeight);
  ImGui::Dummy(ImVec2(width, kRowHeight));
  row.hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(row.min, row.max);
  if (senses_pointer && row.hovered) {
    ImGui::GetWindowDrawList()->AddRectFilled(row.min, row.max, kRowHover, 3.0f);
  }
  row.right = row.max.x - kRowInset;
  return row;
}

void end_row(const Row& row) {
  focus::end_row();
  ImGui::SetCursorScreenPos(ImVec2(row.min.x, row.max.y));
}

void row_name(Row& row, ImU32 dot_color, std::string_view name) {
  float left = row.min.x + kRowInset;
  float right = row.right < row.max.x - kRowInset ? row.right - 8.0f : row.right;
  const float width = std::max(0.0f, right - left);
  ImGui::SetCursorScreenPos(ImVec2(placed_x(row, left, width), row.min.y + (kRowHeight - kNameHeight) * 0.5f));
  name_with_dot(dot_color, name, width);
}

bool row_button(Row& row, const char* label, bool primary, bool enabled) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGuiID key = width_key(label);
  float estimate = spaced_text_size(label, 12.0f, 1.0f).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  float width = storage->GetFloat(key, estimate);
  ImGui::SetCursorScreenPos(
      ImVec2(placed_x(row, row.right - width, width), row.min.y + (kRowHeight - kButtonHeight) * 0.5f));
  bool clicked = action_button(label, primary, ImVec2(0, kButtonHeight), enabled);
  storage->SetFloat(key, ImGui::GetItemRectSize().x);
  row.right -= width;
  return clicked;
}

void row_text(Row& row, std::string_view text, float size, float spacing, ImU32 color) {
  ImVec2 sz = spaced_text_size(text, size, spacing);
  const ImVec2 pos(placed_x(row, row.right - sz.x, sz.x), row.min.y + (kRowHeight - sz.y) * 0.5f);
  ImGui::SetCursorScreenPos(pos);
  draw_spaced_text(ImGui::GetWindowDrawList(), pos, text, size, spacing, ImGui::GetColorU32(color));
  ImGui::Dummy(sz);
  row.right -= sz.x;
}

void row_gap(Row& row, float px) { row.right -= px; }

float placed_x(const Row& row, float x, float width) {
  return text::right_to_left() ? row.min.x + row.max.x - x - width : x;
}

bool begin_area(const char* id, ImVec2 min, ImVec2 max, bool scrolling) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  if (!scrolling) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  bool visible = ImGui::BeginChild(id, ImVec2(max.x - min.x, max.y - min.y), false, flags);
  ImGui::PushClipRect(ImVec2(min.x - 1, min.y - 1), ImVec2(max.x + 1, max.y + 1), false);
  return visible;
}

void end_area() {
  ImGui::PopClipRect();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace kestrune::ui
