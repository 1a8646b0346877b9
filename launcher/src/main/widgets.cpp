// First cut of the shared widgets: functional, not yet styled.
#include "main/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "main/frame_snapshot.h"
#include "style/fonts.h"
#include "style/palette.h"

namespace kestrune::ui {
namespace {
bool recording = false;
std::vector<DrawnItem> items;
void note(DrawnItem::Kind kind, std::string_view label, ImVec2 min, ImVec2 max, bool enabled, ImU32 color = 0) {
  if (recording) items.push_back({kind, std::string(label), min, max, enabled, color});
}
}  // namespace

void set_item_recording(bool on) {
  recording = on;
  items.clear();
}
void clear_recorded_items() { items.clear(); }
const std::vector<DrawnItem>& recorded_items() { return items; }

ImVec2 spaced_text_size(std::string_view text, float size, float spacing) {
  ImFont* f = font(size);
  ImVec2 s = f->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  s.x += spacing * static_cast<float>(text.size());
  return s;
}

void draw_spaced_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color) {
  dl->AddText(font(size), size, pos, color, text.data(), text.data() + text.size());
  note(DrawnItem::Kind::Text, text, pos, ImVec2(pos.x + spaced_text_size(text, size, spacing).x, pos.y + size), true,
       color);
}

void spaced_text(std::string_view text, float size, float spacing, ImU32 color) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImVec2 sz = spaced_text_size(text, size, spacing);
  draw_spaced_text(ImGui::GetWindowDrawList(), pos, text, size, spacing, color);
  ImGui::Dummy(sz);
}

std::string truncate_to_width(std::string_view text, float size, float max_width) {
  return std::string(text);
  (void)size;
  (void)max_width;
}

void truncated_text(std::string_view text, float size, ImU32 color, float max_width) {
  spaced_text(truncate_to_width(text, size, max_width), size, 0.0f, color);
}

bool action_button(const char* label, bool primary, ImVec2 min_size, bool enabled) {
  (void)primary;
  ImGui::BeginDisabled(!enabled);
  ImGui::PushFont(font(12.0f));
  bool clicked = ImGui::Button(label, min_size);
  ImGui::PopFont();
  ImGui::EndDisabled();
  note(DrawnItem::Kind::Button, ImGui::FindRenderedTextEnd(label) == label ? label : std::string_view(label, ImGui::FindRenderedTextEnd(label) - label),
       ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled);
  return clicked && enabled;
}

TextFieldResult text_field(const char* id, std::string& buffer, const char* hint, float width, float height,
                           bool password) {
  (void)height;
  TextFieldResult r;
  ImGui::SetNextItemWidth(width);
  ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : 0;
  r.changed = ImGui::InputTextWithHint(id, hint, &buffer, flags);
  r.lost_focus = ImGui::IsItemDeactivated();
  r.active = ImGui::IsItemActive();
  note(DrawnItem::Kind::Field, hint, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
  return r;
}

bool enter_pressed_this_frame() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void section_caption(std::string_view text) {
  ImGui::Dummy(ImVec2(0, 16));
  spaced_text(text, 12.0f, 1.5f, kMutedText);
  ImGui::Dummy(ImVec2(0, 4));
}

void error_line(const FrameSnapshot& snapshot) {
  if (!snapshot.error) return;
  spaced_text(*snapshot.error, 14.0f, 0.0f, kErrorRed);
}

void name_with_dot(ImU32 dot_color, std::string_view name, float max_width) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4, p.y + 8), 4.0f, dot_color);
  ImGui::Dummy(ImVec2(8, 8));
  ImGui::SameLine(0, 8);
  truncated_text(name, 16.0f, kBrightText, max_width - 16);
}

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void wrapped_text(std::string_view text, float size, ImU32 color) {
  ImGui::PushFont(font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
  note(DrawnItem::Kind::Text, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true, color);
}

}  // namespace kestrune::ui
