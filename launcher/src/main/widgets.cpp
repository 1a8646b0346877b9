#include "main/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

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
  const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
  items.push_back({kind, std::string(label), min, max, enabled, color, marked, false, clip.Min, clip.Max});
}

// Where a text `width` wide starts in a box from `left`, `box` wide: at its left edge, or at
// its right edge while the language writes right to left.
float aligned_x(float left, float box, float width) {
  return text::right_to_left() && box > width ? left + box - width : left;
}

// The text just noted was shortened to fit.
void mark_cut() {
  if (recording && !items.empty()) items.back().cut = true;
}

// The current item context is disabled (an enclosing BeginDisabled).
bool context_disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

// Visible part of an ImGui label ("TEXT##id" shows "TEXT").
std::string_view visible_label(const char* label) {
  return std::string_view(label, static_cast<std::size_t>(ImGui::FindRenderedTextEnd(label) - label));
}

// Draws shaped text; records nothing.
void draw_spaced_raw(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color) {
  draw_line(dl, pos, shape_line(text, size, spacing), color);
}

// Lines of shaped text inside the current tooltip window, as one item.
void tooltip_lines(std::string_view text, float size, float width) {
  const std::vector<std::string_view> lines = wrap_lines(text, size, width);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  float w = 0.0f;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ShapedLine& line = shape_line(lines[i], size);
    draw_line(ImGui::GetWindowDrawList(), ImVec2(pos.x, pos.y + static_cast<float>(i) * size), line,
              ImGui::GetColorU32(ColorText));
    w = std::max(w, line.width);
  }
  ImGui::Dummy(ImVec2(w, static_cast<float>(std::max<std::size_t>(1, lines.size())) * size));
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
  set_glyph_recording(on);
}
void clear_recorded_items() {
  items.clear();
  clear_drawn_glyphs();
}
const std::vector<DrawnItem>& recorded_items() { return items; }

ImVec2 spaced_text_size(std::string_view text, float size, float spacing) {
  return ImVec2(text_width(text, size, spacing), size);
}

void draw_spaced_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color) {
  draw_spaced_raw(dl, pos, text, size, spacing, color);
  ImVec2 sz = spaced_text_size(text, size, spacing);
  note(DrawnItem::Kind::Text, text, pos, ImVec2(pos.x + sz.x, pos.y + sz.y), !context_disabled(), color);
}

void spaced_text(std::string_view text, float size, float spacing, ImU32 color) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImVec2 sz = spaced_text_size(text, size, spacing);
  pos.x = aligned_x(pos.x, ImGui::GetContentRegionAvail().x, sz.x);
  ImGui::SetCursorScreenPos(pos);
  draw_spaced_text(ImGui::GetWindowDrawList(), pos, text, size, spacing, ImGui::GetColorU32(color));
  ImGui::Dummy(sz);
}

namespace {

// The whole of a cut text, wrapped to a readable width, while the mouse is over `min`-`max`.
void whole_text_on_hover(std::string_view text, ImVec2 min, ImVec2 max) {
  if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(min, max)) return;
  ImGui::BeginTooltip();
  tooltip_lines(text, 16.0f, 320.0f);
  ImGui::EndTooltip();
  const ImVec2 pos = ImGui::GetMousePos();
  note(DrawnItem::Kind::Text, text, pos, pos, true, ColorText);
}

}  // namespace

void truncated_text(std::string_view text, float size, ImU32 color, float max_width) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  const std::string shown = truncate_to_width(text, size, max_width);
  const ImVec2 sz = spaced_text_size(shown, size, 0.0f);
  pos.x = aligned_x(pos.x, max_width, sz.x);
  ImGui::SetCursorScreenPos(pos);
  draw_spaced_text(ImGui::GetWindowDrawList(), pos, shown, size, 0.0f, ImGui::GetColorU32(color));
  ImGui::Dummy(sz);
  if (shown == text) return;
  mark_cut();
  whole_text_on_hover(text, pos, ImGui::GetItemRectMax());
}

void draw_truncated_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float max_width,
                         ImU32 color, std::string_view whole) {
  const std::string shown = truncate_to_width(text, size, max_width);
  const ImVec2 sz = spaced_text_size(shown, size, 0.0f);
  pos.x = aligned_x(pos.x, max_width, sz.x);
  draw_spaced_text(dl, pos, shown, size, 0.0f, color);
  if (shown == text) return;
  mark_cut();
  whole_text_on_hover(whole.empty() ? text : whole, pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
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

namespace {

// The field's own state beyond the toolkit's: how far its text is scrolled, and where a
// drag that selects began.
struct FieldView {
  float scroll = 0.0f;
  int anchor = -1;  // the character index a mouse drag started at
};
std::unordered_map<ImGuiID, FieldView> field_views;

// Byte offset of the character at `index` (counted in characters) of a UTF-8 text.
std::uint32_t byte_of(std::string_view text, int index) {
  const char* s = text.data();
  const char* end = s + text.size();
  for (int i = 0; i < index && s < end; ++i) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    s += n > 0 ? n : 1;
  }
  return static_cast<std::uint32_t>(s - text.data());
}

int index_of(std::string_view text, std::uint32_t byte) {
  const char* s = text.data();
  const char* end = s + std::min<std::size_t>(byte, text.size());
  int i = 0;
  while (s < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, s, end);
    s += n > 0 ? n : 1;
    ++i;
  }
  return i;
}

void draw_field_text(ImGuiID gid, const std::string& buffer, const char* hint, bool password, ImVec2 min, ImVec2 max,
                     float size, bool active) {
  constexpr float kMargin = 12.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  FieldView& view = field_views[gid];
  const float top = IM_FLOOR(min.y + (max.y - min.y - size) * 0.5f);
  const float room = std::max(1.0f, max.x - min.x - 2 * kMargin);
  if (buffer.empty()) {
    view.scroll = 0.0f;
    if (hint && *hint) draw_line(dl, ImVec2(min.x + kMargin, top), shape_line(hint, size), ImGui::GetColorU32(kHintText));
  }
  // A password shows one mask per character, never the text.
  std::string masked;
  if (password) masked.assign(static_cast<std::size_t>(index_of(buffer, static_cast<std::uint32_t>(buffer.size()))), '*');
  const std::string_view shown = password ? std::string_view(masked) : std::string_view(buffer);
  const ShapedLine& line = shape_line(shown, size);
  const auto shown_size = static_cast<std::uint32_t>(shown.size());
  const auto shown_byte = [&](int index) { return password ? static_cast<std::uint32_t>(index) : byte_of(shown, index); };

  ImGuiInputTextState* st = active ? ImGui::GetInputTextState(gid) : nullptr;
  const ImGuiIO& io = ImGui::GetIO();
  if (st) {
    // A click or drag puts the caret where the shaped line has that point.
    const float origin = min.x + kMargin - view.scroll;
    const int at = index_of(shown, offset_at(line, io.MousePos.x - origin, shown_size));
    if (io.MouseClicked[0] && !io.MouseDoubleClicked[0] && ImGui::IsItemHovered()) {
      view.anchor = at;
      st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = at;
      st->CursorAnimReset();
    } else if (io.MouseDown[0] && view.anchor >= 0 && !io.MouseDoubleClicked[0]) {
      st->Stb.select_start = view.anchor;
      st->Stb.cursor = st->Stb.select_end = at;
    }
    if (!io.MouseDown[0]) view.anchor = -1;
  } else {
    view.anchor = -1;
  }

  // Scrolled so the caret stays in view; text that fits stands at the left margin.
  if (st) {
    const float cx = caret_x(line, shown_byte(st->Stb.cursor), shown_size);
    if (line.width <= room) view.scroll = 0.0f;
    else if (cx - view.scroll > room) view.scroll = cx - room;
    else if (cx - view.scroll < 0.0f) view.scroll = cx;
  } else if (line.width <= room || line.rtl) {
    view.scroll = line.rtl && line.width > room ? line.width - room : 0.0f;
  } else {
    view.scroll = 0.0f;
  }

  const ImVec2 origin(min.x + kMargin - view.scroll, top);
  dl->PushClipRect(ImVec2(min.x + kMargin - 1.0f, min.y), ImVec2(max.x - kMargin + 1.0f, max.y), true);
  if (st && st->HasSelection()) {
    const std::uint32_t a = shown_byte(std::min(st->Stb.select_start, st->Stb.select_end));
    const std::uint32_t b = shown_byte(std::max(st->Stb.select_start, st->Stb.select_end));
    for (const TextCluster& c : line.clusters)
      if (c.begin >= a && c.begin < b)
        dl->AddRectFilled(ImVec2(origin.x + c.x0, top), ImVec2(origin.x + c.x1, top + size), ColorSelection);
  }
  draw_line(dl, origin, line, ImGui::GetColorU32(ColorText));
  if (st) {
    const bool blink_on = !io.ConfigInputTextCursorBlink || st->CursorAnim <= 0.0f || ImFmod(st->CursorAnim, 1.20f) <= 0.80f;
    if (blink_on) {
      const float x = snap_to_pixels(ImVec2(origin.x + caret_x(line, shown_byte(st->Stb.cursor), shown_size), top)).x;
      dl->AddLine(ImVec2(x + 0.5f, top), ImVec2(x + 0.5f, top + size), ImGui::GetColorU32(ColorText), 1.0f);
    }
  }
  dl->PopClipRect();
}

}  // namespace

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

  // The toolkit edits the buffer (keys, caret, selection, clipboard) but draws nothing of it:
  // its own layout knows neither shaping nor direction. The text, the selection and the
  // caret are drawn below from the shaped line, with the toolkit's caret and selection taken
  // as positions in logical order.
  ImGui::PushFont(font(kSize));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, std::max(0.0f, (height - kSize) * 0.5f)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  constexpr ImU32 kNone = IM_COL32(0, 0, 0, 0);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, kNone);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, kNone);
  ImGui::PushStyleColor(ImGuiCol_Text, kNone);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, kNone);
  // The keyboard focus has one mark for every control (focus::after); not the toolkit's.
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, kNone);
  ImGui::SetNextItemWidth(width);
  const ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None;
  r.changed = ImGui::InputTextWithHint(id, hint, &buffer, flags);
  r.lost_focus = ImGui::IsItemDeactivated();
  r.active = ImGui::IsItemActive();
  ImGui::PopStyleColor(5);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  draw_field_text(gid, buffer, hint, password, pos, ImVec2(pos.x + width, end.y), kSize, r.active);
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
  if (text::right_to_left()) {
    // Mirrored: the name ends 8 px before the dot at the right edge.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float right = p.x + std::max(16.0f, max_width);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(right - 4.0f, p.y + kSize * 0.5f), 4.0f,
                                                ImGui::GetColorU32(dot_color), 12);
    ImGui::BeginGroup();
    truncated_text(name, kSize, kBrightText, std::max(0.0f, max_width - 16.0f));
    ImGui::EndGroup();
    return;
  }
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
  ImGui::BeginTooltip();
  tooltip_lines(text, 16.0f, 320.0f);
  ImGui::EndTooltip();
  const ImVec2 pos = ImGui::GetMousePos();
  note(DrawnItem::Kind::Text, text, pos, pos, true, ColorText);
}

void row_tooltip(const char* text, ImVec2 min, ImVec2 max) {
  if (!ImGui::IsItemHovered()) return;
  constexpr float kGap = 8.0f, kSize = 16.0f, kWidth = 320.0f;
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  const ImVec2 text_size = spaced_text_size(text, kSize, 0.0f);
  const ImVec2 size(std::min(text_size.x, kWidth) + pad.x * 2.0f, text_size.y + pad.y * 2.0f);
  const bool left = min.x - kGap - size.x >= 0.0f;
  const float x = left ? min.x - kGap - size.x : max.x + kGap;
  const float y = (min.y + max.y - size.y) * 0.5f;
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  ImGui::BeginTooltip();
  tooltip_lines(text, kSize, kWidth);
  ImGui::EndTooltip();
  note(DrawnItem::Kind::Text, text, ImVec2(x, y), ImVec2(x + size.x, y + size.y), true, ColorText);
}

void fitted_text(std::string_view text, float size, ImU32 color, float max_height) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::vector<std::string_view> lines = wrap_lines(text, size, width);
  const std::size_t room = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(max_height / size)));
  const bool cut = lines.size() > room;
  const std::size_t shown = cut ? room : lines.size();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(color);
  for (std::size_t i = 0; i < shown; ++i) {
    ImVec2 at(pos.x, pos.y + static_cast<float>(i) * size);
    if (cut && i + 1 == shown) {
      // The rest of the text on one line, cut with an ellipsis.
      std::string rest(lines[i].data(), static_cast<std::size_t>(text.data() + text.size() - lines[i].data()));
      std::replace(rest.begin(), rest.end(), '\n', ' ');
      const std::string last = truncate_to_width(rest, size, width);
      const ShapedLine& shaped = shape_line(last, size);
      draw_line(dl, ImVec2(aligned_x(at.x, width, shaped.width), at.y), shaped, col);
      note(DrawnItem::Kind::Text, last, at, ImVec2(at.x + width, at.y + size), true, color);
      mark_cut();
    } else {
      const ShapedLine& shaped = shape_line(lines[i], size);
      draw_line(dl, ImVec2(aligned_x(at.x, width, shaped.width), at.y), shaped, col);
      note(DrawnItem::Kind::Text, lines[i], at, ImVec2(at.x + width, at.y + size), true, color);
    }
  }
  ImGui::Dummy(ImVec2(width, static_cast<float>(shown) * size));
  if (cut) whole_text_on_hover(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void wrapped_text(std::string_view text, float size, ImU32 color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::vector<std::string_view> lines = wrap_lines(text, size, width);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 col = ImGui::GetColorU32(color);
  float w = 0.0f;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ShapedLine& line = shape_line(lines[i], size);
    draw_line(dl, ImVec2(aligned_x(pos.x, width, line.width), pos.y + static_cast<float>(i) * size), line, col);
    w = std::max(w, line.width);
  }
  // Right to left, the lines end at the right edge: the item is the width of the region.
  if (text::right_to_left()) w = width;
  ImGui::Dummy(ImVec2(w, static_cast<float>(std::max<std::size_t>(1, lines.size())) * size));
  note(DrawnItem::Kind::Text, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true, color);
}

}  // namespace kestrune::ui
