// The shared panel widgets: action button, text field, section caption, error line, name
// with dot, tooltips, plus the spaced-text and truncation helpers every label goes
// through. GUI thread, inside an ImGui frame.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "style/text_layout.h"  // truncate_to_width, wrap_lines

namespace kestrune {
struct FrameSnapshot;
}

namespace kestrune::ui {

// Shaped text (style/text_layout.h) at `size` with `spacing` extra points after every
// cluster (ImGui has no letter spacing).
ImVec2 spaced_text_size(std::string_view text, float size, float spacing);
void draw_spaced_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float spacing, ImU32 color);
// Draws at the cursor and advances it, as one item.
void spaced_text(std::string_view text, float size, float spacing, ImU32 color);

// Text cut to fit in `max_width` with an ellipsis (truncate_to_width); while the mouse is over a text that was cut, the whole of it shows as a
// tooltip (a deep path or a system's error is still read whole).
void truncated_text(std::string_view text, float size, ImU32 color, float max_width);
// `whole`, when given, is what the hover shows of a cut text (the text is its last part).
void draw_truncated_text(ImDrawList* dl, ImVec2 pos, std::string_view text, float size, float max_width,
                         ImU32 color, std::string_view whole = {});

// A point on the nearest pixel boundary of the framebuffer, so 1-px strokes stay crisp.
ImVec2 snap_to_pixels(ImVec2 p);

// Vertical space of `px` points between the previous item and the next, counting the
// item spacing ImGui adds after every item once.
void space(float px);

// A framed button, label at size 12 with 1.0 spacing. Disabled buttons keep their colours
// at the toolkit's disabled opacity and ignore clicks. Returns true when clicked.
bool action_button(const char* label, bool primary, ImVec2 min_size = ImVec2(0, 24), bool enabled = true);

// A framed button in the theme's widget states (resting surface with an edge border,
// hovered raised with an accent border, pressed raised with a text-coloured border),
// label at `font_size`. The title buttons use it. Returns true when clicked.
bool framed_button(const char* label, ImVec2 size, float font_size = 16.0f, bool enabled = true);

struct TextFieldResult {
  bool changed = false;
  bool lost_focus = false;  // was active last frame and is not now
  bool active = false;
};
// A single-line field editing `buffer` in place, size 16, with a hint shown while empty in
// the hint colour; 12 px inner margin left and right, text vertically centred in `height`.
// Password mode draws one mask character per typed character, never the text.
TextFieldResult text_field(const char* id, std::string& buffer, const char* hint, float width, float height,
                           bool password = false);

// True when this frame's input holds a key-press of Enter (either Enter key).
bool enter_pressed_this_frame();

// Text at `size` wrapping at the right edge of the current content region, as one item.
void wrapped_text(std::string_view text, float size, ImU32 color);
// Wrapped text of whole lines only, at most as many as `max_height` holds (one at least):
// a text that needs more ends its last shown line with an ellipsis, and hovering it shows
// the whole text.
void fitted_text(std::string_view text, float size, ImU32 color, float max_height);

void section_caption(std::string_view text);
// The snapshot's error text in error red, fitted to the room left in the current region.
void error_line(const FrameSnapshot& snapshot);
void name_with_dot(ImU32 dot_color, std::string_view name, float max_width);
// The toolkit's hover text for the last item.
void tooltip(const char* text);
// The hover text of a whole row (the last item spans `min`–`max`): beside the row, on its
// left (on its right where the left has no room), so it covers no control of the row or of
// the rows below it.
void row_tooltip(const char* text, ImVec2 min, ImVec2 max);

// Test hook: while recording is on, the widgets above note what they drew in the current
// frame (labels, texts, rectangles), so headless tests can find and click them.
struct DrawnItem {
  enum class Kind { Text, Button, Field };
  Kind kind = Kind::Text;
  std::string label;  // the text shown, a button's label, or a field's hint
  ImVec2 min{0, 0};
  ImVec2 max{0, 0};
  bool enabled = true;
  ImU32 color = 0;
  bool focus_mark = false;  // the control has the keyboard focus and its mark is drawn
  bool cut = false;         // a text shortened with an ellipsis to fit its place
  ImVec2 clip_min{0, 0};    // the part of the window it was drawn in that shows (a scrolled
  ImVec2 clip_max{0, 0};    // list shows only its visible rows)
};
void set_item_recording(bool on);
void clear_recorded_items();
const std::vector<DrawnItem>& recorded_items();

}  // namespace kestrune::ui
