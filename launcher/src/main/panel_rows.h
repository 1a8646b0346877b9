// Row frames shared by the friends panel and the party, invite and request sections: a
// full-width 32-px row with its contents inset 8 px, laid out right to left from the row's
// right edge. GUI thread, inside an ImGui frame, in a window with zero item spacing.
#pragma once

#include <imgui.h>

#include <string_view>

namespace kestrune::ui {

inline constexpr float kRowHeight = 32.0f;
inline constexpr float kRowInset = 8.0f;
inline constexpr std::size_t kPartySizeLimit = 8;

struct Row {
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool hovered = false;  // the pointer is over the row (and the window is not blocked)
  float right = 0.0f;    // where the next right-aligned part ends; moves left as parts are added
};

// The ID scope of a row's controls: its place in its section and its name, so two rows of
// one name each keep their own buttons, and a menu opened on a row does not pass to another
// player when the list changes under it. pop_row_id ends it.
void push_row_id(std::size_t place, std::string_view name);
void pop_row_id();

// Reserves the row at the cursor. A row that senses the pointer paints the hover highlight
// behind its contents while the pointer is over it. The keyboard reads a row's buttons left
// to right.
Row begin_row(bool senses_pointer);
// Puts the cursor below the row.
void end_row(const Row& row);

// The left-hand contents: the name with its status dot, truncated so it stops 8 px short of
// whatever was placed on the right.
void row_name(Row& row, ImU32 dot_color, std::string_view name);
// Right-aligned parts, added right to left.
bool row_button(Row& row, const char* label, bool primary, bool enabled = true);
void row_text(Row& row, std::string_view text, float size, float spacing, ImU32 color);
void row_gap(Row& row, float px);
// Where a part from `x`, `width` wide, sits in the row: there, or mirrored in the row while
// the language writes right to left (the parts then run from the left edge, the name on the
// right).
float placed_x(const Row& row, float x, float width);

// The panels' windows: zero padding and item spacing, clipped to the rectangle grown by 1 px.
// Returns false when the child is not visible; end_area must be called either way.
bool begin_area(const char* id, ImVec2 min, ImVec2 max, bool scrolling);
void end_area();

}  // namespace kestrune::ui
