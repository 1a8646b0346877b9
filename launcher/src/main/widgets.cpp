#include "main/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "main/frame_snapshot.h"
#include "main/keyboard_focus.h"
#include "style/fonts.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

bool recording = false;
std::vector<DrawnItem> items;

void note(DrawnItem::Kind kind, std::string_view label, ImVec2 min, ImVec2 max, bool enabled, ImU32 color = 0,
          ImGuiID id = 0) {
  if (!recording) return;
  const bool marked = id != 0 && focus::mark_shown() && focus::focused() == id;
  items.push_back({kind, std::string(label), min, max, enabled, color, marked});
}

// The current item context is disabled (an enclosing BeginDisabled).
bool context_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Visible part of an ImGui label ("TEXT##id" shows "TEXT").
std::string_view visible_label(const char* label) {
  return std::string_view(label, static_cast<std::size_t>(ImGui::FindRenderedTextEnd(label) - label));
}

// Length in bytes of the UTF-8 character at s (at least 1, never past end).
std::size_t char_len(const char* s, const char* end) {
  unsigned int c = 0;
  int n = ImTextCharFromUtf8(&c, s, end);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

float glyph_advance(ImFont* f, float size, const char* s, const char* end) {
  unsigned int c = 0;
  ImTextCharFromUtf8(&c, s, end);
  return f->GetCharAdvance(static_cast<ImWchar>(c)) * (size / f->FontSize);
}

// Draws glyph by glyph so `spacing` can be added after each one; records nothing.
void draw_spaced_raw(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color) {
  use_text(text);
  ImFont* f = font(size);
  const char* s = text.data();
  const char* end = s + text.size();
  float x = pos.x;
  while (s < end) {
    std::size_t n = char_len(s, end);
    if (spacing == 0.0f) {  // no extra advance: one call keeps the toolkit's own placement
      dl->AddText(f, size, ImVec2(x, pos.y), color, s, end);
      return;
    }
    dl->AddText(f, size, ImVec2(x, pos.y), color, s, s + n);
    x += glyph_advance(f, size, s, end) + spacing;
    s += n;
  }
}

// Fill and 1-px border of a framed widget drawn by hand, with the toolkit's hover expansion.
// The rectangle is snapped to whole pixels and the stroke runs through the centres of its
// outermost pixels, so that column carries the stroke alone and its neighbours the fill.
void draw_frame(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 border, float expand) {
  min = snap_to_pixels(ImVec2(min.x - expand, min.y - expand));
  max = snap_to_pixels(ImVec2(max.x + expand, max.y + expand));
  dl->AddRectFilled(min, max, ImGui::GetColorU32(fill), 3.0f);
  // PathRect, not AddRect: AddRect moves the rectangle in by another half pixel.
  dl->PathRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f), 2.5f);
  dl->PathStroke(ImGui::GetColorU32(border), ImDrawFlags_Closed, 1.0f);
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
  const char* s = text.data();
  const char* end = s + text.size();
  float w = 0.0f;
  while (s < end) {
    w += glyph_advance(f, size, s, end) + spacing;
    s += char_len(s, end);
  }
  return ImVec2(w, size);
}

void draw_spaced_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color) {
  draw_spaced_raw(dl, pos, text, size, spacing, color);
  ImVec2 sz = spaced_text_size(text, size, spacing);
  note(DrawnItem::Kind::Text, text, pos, ImVec2(pos.x + sz.x, pos.y + sz.y), !context_disabled(), color);
}

void spaced_text(std::string_view text, float size, float spacing, ImU32 color) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImVec2 sz = spaced_text_size(text, size, spacing);
  draw_spaced_text(ImGui::GetWindowDrawList(), pos, text, size, spacing, ImGui::GetColorU32(color));
  ImGui::Dummy(sz);
}

std::string truncate_to_width(std::string_view text, float size, float max_width, float spacing) {
  use_text(text);  // measured with the glyphs it will have, after the next rebuild
  if (spaced_text_size(text, size, spacing).x <= max_width) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const float room = max_width - spaced_text_size(kEllipsis, size, spacing).x;
  ImFont* f = font(size);
  const char* s = text.data();
  const char* end = s + text.size();
  float w = 0.0f;
  std::size_t keep = 0;
  while (s < end) {
    float adv = glyph_advance(f, size, s, end) + spacing;
    if (w + adv > room) break;
    w += adv;
    std::size_t n = char_len(s, end);
    s += n;
    keep += n;
  }
  // A cut right after a space reads as a gap before the ellipsis.
  while (keep > 0 && text[keep - 1] == ' ') --keep;
  return std::string(text.substr(0, keep)) + std::string(kEllipsis);
}

namespace {

// The whole of a cut text, wrapped to a readable width, while the mouse is over `min`-`max`.
void whole_text_on_hover(std::string_view text, ImVec2 min, ImVec2 max) {
  if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(min, max)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  const ImVec2 pos = ImGui::GetMousePos();
  note(DrawnItem::Kind::Text, text, pos, pos, true, ColorText);
}

}  // namespace

void truncated_text(std::string_view text, float size, ImU32 color, float max_width) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const std::string shown = truncate_to_width(text, size, max_width);
  spaced_text(shown, size, 0.0f, color);
  if (shown != text) whole_text_on_hover(text, pos, ImGui::GetItemRectMax());
}

void draw_truncated_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float max_width,
                         ImU32 color) {
  const std::string shown = truncate_to_width(text, size, max_width);
  draw_spaced_text(dl, pos, shown, size, 0.0f, color);
  if (shown == text) return;
  const ImVec2 sz = spaced_text_size(shown, size, 0.0f);
  whole_text_on_hover(text, pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
}

ImVec2 snap_to_pixels(ImVec2 p) {
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const float sx = scale.x > 0.0f ? scale.x : 1.0f, sy = scale.y > 0.0f ? scale.y : 1.0f;
  return ImVec2(IM_FLOOR(p.x * sx + 0.5f) / sx, IM_FLOOR(p.y * sy + 0.5f) / sy);
}

void space(float px) {
  float h = px - ImGui::GetStyle().ItemSpacing.y;
  if (h > 0.0f) ImGui::Dummy(ImVec2(0.0f, h));
}

bool action_button(const char* label, bool primary, ImVec2 min_size, bool enabled) {
  constexpr float kSize = 12.0f, kSpacing = 1.0f;
  const std::string_view text = visible_label(label);
  const ImVec2 text_size = spaced_text_size(text, kSize, kSpacing);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 size(std::max(min_size.x, text_size.x + 2 * pad.x), std::max(min_size.y, text_size.y + 2 * pad.y));

  const ImGuiID id = ImGui::GetID(label);
  const bool key_press = focus::before(id);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(label, size) || key_press;
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_frame(dl, min, max, primary ? kPrimaryFill : kSecondaryFill, primary ? ColorAccent : kSecondaryStroke,
             hot ? 1.0f : 0.0f);
  // GetColorU32 applies the disabled opacity inside BeginDisabled.
  const ImU32 text_color = ImGui::GetColorU32(primary ? kBrightText : kMutedText);
  draw_spaced_raw(dl,
                  ImVec2(IM_FLOOR(min.x + (size.x - text_size.x) * 0.5f), IM_FLOOR(min.y + (size.y - text_size.y) * 0.5f)),
                  text, kSize, kSpacing, text_color);
  const bool really_enabled = !context_disabled();
  ImGui::EndDisabled();
  focus::after(id, focus::Kind::Button, really_enabled);
  note(DrawnItem::Kind::Button, text, min, max, really_enabled, text_color, id);
  return clicked && really_enabled;
}

bool framed_button(const char* label, ImVec2 size, float font_size, bool enabled) {
  const std::string_view text = visible_label(label);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::InvisibleButton(label, size);
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImU32 fill = ImGui::ColorConvertFloat4ToU32(
      st.Colors[active ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button]);
  const ImU32 border = active ? ColorText : hovered ? ColorAccent : ColorEdge;
  draw_frame(dl, min, max, fill, border, (hovered || active) ? 1.0f : 0.0f);
  const ImVec2 ts = spaced_text_size(text, font_size, 0.0f);
  const ImU32 text_color = ImGui::GetColorU32(ColorText);
  draw_spaced_raw(dl, ImVec2(IM_FLOOR(min.x + (size.x - ts.x) * 0.5f), IM_FLOOR(min.y + (size.y - ts.y) * 0.5f)), text,
                  font_size, 0.0f, text_color);
  const bool really_enabled = !context_disabled();
  ImGui::EndDisabled();
  note(DrawnItem::Kind::Button, text, min, max, really_enabled, text_color);
  return clicked && really_enabled;
}

TextFieldResult text_field(const char* id, std::string& buffer, const char* hint, float width, float height,
                           bool password) {
  constexpr float kSize = 16.0f;
  TextFieldResult r;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiID gid = window->GetID(id);
  focus::before(gid);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 end(pos.x + width, pos.y + std::max(height, kSize));

  // InputText paints one frame colour in every state and the single border colour, so the
  // field's frame is painted here, before the text, in the state ImGui reports for it.
  const bool active = ImGui::GetActiveID() == gid;
  const bool hovered = GImGui->HoveredIdPreviousFrame == gid ||
                       (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(pos, end) && !context_disabled());
  draw_frame(window->DrawList, pos, end, active || hovered ? ColorRaised : ColorSurface,
             active ? ColorText : hovered ? ColorAccent : ColorEdge, 0.0f);

  ImGui::PushFont(font(kSize));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, std::max(0.0f, (height - kSize) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, kHintText);  // the hint
  ImGui::PushStyleColor(ImGuiCol_Text, ColorText);
  // The keyboard focus has one mark for every control (focus::after); not the toolkit's.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, IM_COL32(0, 0, 0, 0));
  ImGui::SetNextItemWidth(width);
  const ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None;
  r.changed = ImGui::InputTextWithHint(id, hint, &buffer, flags);
  if (hint) use_text(hint);
  if (!password) use_text(buffer);  // a password shows only its mask
  r.lost_focus = ImGui::IsItemDeactivated();
  r.active = ImGui::IsItemActive();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  focus::after(gid, focus::Kind::Field, !context_disabled());
  note(DrawnItem::Kind::Field, hint ? hint : "", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), !context_disabled(),
       ColorText, gid);
  return r;
}

bool enter_pressed_this_frame() {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

void section_caption(std::string_view text) {
  space(16.0f);
  spaced_text(text, 12.0f, 1.5f, kMutedText);
  space(4.0f);
}

void error_line(const FrameSnapshot& snapshot) {
  if (!snapshot.shared.error) return;
  const std::string told = text::told(*snapshot.shared.error);
  if (told.empty()) return;
  fitted_text(told, 14.0f, kErrorRed, ImGui::GetContentRegionAvail().y);
}

void name_with_dot(ImU32 dot_color, std::string_view name, float max_width) {
  constexpr float kSize = 16.0f;
  ImGui::BeginGroup();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The 8 × 8 cell sits centred on the name's line.
  const ImVec2 centre(p.x + 4.0f, p.y + kSize * 0.5f);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, 4.0f, ImGui::GetColorU32(dot_color), 12);
  ImGui::Dummy(ImVec2(8.0f, kSize));
  ImGui::SameLine(0.0f, 8.0f);
  truncated_text(name, kSize, kBrightText, std::max(0.0f, max_width - 16.0f));
  ImGui::EndGroup();
}

void tooltip(const char* text) {
  // A disabled button's hint often says why it is disabled.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  use_text(text);
  ImGui::SetTooltip("%s", text);
  const ImVec2 pos = ImGui::GetMousePos();
  note(DrawnItem::Kind::Text, text, pos, pos, true, ColorText);
}

void row_tooltip(const char* text, ImVec2 min, ImVec2 max) {
  if (!ImGui::IsItemHovered()) return;
  use_text(text);
  constexpr float kGap = 8.0f;
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const ImVec2 size(text_size.x + pad.x * 2.0f, text_size.y + pad.y * 2.0f);
  const bool left = min.x - kGap - size.x >= 0.0f;
  const float x = left ? min.x - kGap - size.x : max.x + kGap;
  const float y = (min.y + max.y - size.y) * 0.5f;
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  ImGui::SetTooltip("%s", text);
  note(DrawnItem::Kind::Text, text, ImVec2(x, y), ImVec2(x + size.x, y + size.y), true, ColorText);
}

std::vector<std::string_view> wrap_lines(std::string_view text, float size, float width) {
  std::vector<std::string_view> lines;
  ImFont* f = font(size);
  const float scale = size / f->FontSize;
  const char* s = text.data();
  const char* const end = s + text.size();
  while (s < end) {
    const char* para_end = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
    if (!para_end) para_end = end;
    do {
      const char* eol = f->CalcWordWrapPositionA(scale, s, para_end, width);
      if (eol <= s) eol = std::min(para_end, s + char_len(s, para_end));  // too narrow for one word
      lines.emplace_back(s, static_cast<std::size_t>(eol - s));
      s = eol;
      while (s < para_end && (*s == ' ' || *s == '\t')) ++s;  // a wrapped line starts at its word
    } while (s < para_end);
    if (para_end < end) {
      s = para_end + 1;
      if (s == end) lines.emplace_back();  // a closing line feed ends on an empty line
    }
  }
  return lines;
}

void fitted_text(std::string_view text, float size, ImU32 color, float max_height) {
  use_text(text);  // the lines, the cut line and the whole text on hover
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::vector<std::string_view> lines = wrap_lines(text, size, width);
  const std::size_t room = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(max_height / size)));
  const bool cut = lines.size() > room;
  const std::size_t shown = cut ? room : lines.size();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* f = font(size);
  const ImU32 col = ImGui::GetColorU32(color);
  for (std::size_t i = 0; i < shown; ++i) {
    const ImVec2 at(pos.x, pos.y + static_cast<float>(i) * size);
    if (cut && i + 1 == shown) {
      // The rest of the text on one line, cut with an ellipsis.
      std::string rest(lines[i].data(), static_cast<std::size_t>(text.data() + text.size() - lines[i].data()));
      std::replace(rest.begin(), rest.end(), '\n', ' ');
      const std::string last = truncate_to_width(rest, size, width);
      dl->AddText(f, size, at, col, last.data(), last.data() + last.size());
      note(DrawnItem::Kind::Text, last, at, ImVec2(at.x + width, at.y + size), true, color);
    } else {
      dl->AddText(f, size, at, col, lines[i].data(), lines[i].data() + lines[i].size());
      note(DrawnItem::Kind::Text, lines[i], at, ImVec2(at.x + width, at.y + size), true, color);
    }
  }
  ImGui::Dummy(ImVec2(width, static_cast<float>(shown) * size));
  if (cut) whole_text_on_hover(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void wrapped_text(std::string_view text, float size, ImU32 color) {
  use_text(text);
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
