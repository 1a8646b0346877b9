#include "main/keyboard_focus.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "main/widgets.h"
#include "style/palette.h"

namespace kestrune::ui::focus {
namespace {

struct Control {
  ImGuiID id = 0;
  Kind kind = Kind::Button;
  bool enabled = true;
  int place = 0;  // drawing order; the parts of one row share a place
  float x = 0.0f; // left edge, orders the parts of a row
  ImGuiID panel = 0;
};

// One per ImGui context; a new context (a test's) starts afresh.
struct State {
  ImGuiContext* context = nullptr;
  int frame = -1;
  std::vector<Control> drawn;  // this frame's controls, as drawn
  std::vector<Control> order;  // last frame's, in reading order
  int next_place = 0;
  int row_place = -1;          // the open row's place, -1 outside rows
  ImGuiID focused = 0;
  // Where the focus was in `order`: when the focused control goes away (a row answered,
  // a panel replaced), Tab goes on from the same place.
  int focused_index = -1;
  ImGuiID focused_panel = 0;    // the focused control's panel, and where it began in `order`
  int focused_panel_start = -1;
  ImGuiID panel = 0;            // the panel of the controls being drawn
  bool mark = false;
  ImGuiID pressed = 0;         // pressed by Enter or Space this frame
  ImGuiID moved_to = 0;        // the keyboard moved the focus here this frame
};

State state;

int index_of(ImGuiID id) {
  if (id == 0) return -1;
  for (std::size_t i = 0; i < state.order.size(); ++i)
    if (state.order[i].id == id) return static_cast<int>(i);
  return -1;
}

bool key_pressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

// The next enabled control from `from` (itself included) going `step`, wrapping.
int next_enabled(int from, int step) {
  const int n = static_cast<int>(state.order.size());
  for (int k = 0; k < n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (state.order[i].enabled) return i;
  }
  return -1;
}

void move(int step) {
  if (state.order.empty()) return;
  const int n = static_cast<int>(state.order.size());
  const int here = index_of(state.focused);
  int from;
  if (here >= 0) {
    from = here + step;
  } else if (state.focused_index >= 0) {
    // The focused control is gone; the one now in its place comes next.
    from = std::min(state.focused_index, n) + (step > 0 ? 0 : -1);
  } else {
    from = step > 0 ? 0 : n - 1;
  }
  const int to = next_enabled(from, step);
  if (to < 0) return;

  ImGuiContext& g = *GImGui;
  // A field being edited gives up the keyboard; its text is already in its buffer.
  if (g.ActiveId != 0 && g.ActiveId == state.focused) ImGui::ClearActiveID();
  const Control& target = state.order[static_cast<std::size_t>(to)];
  state.focused = target.id;
  state.focused_index = to;
  state.mark = true;
  state.moved_to = target.id;
  if (target.kind == Kind::Field) {
    // Starts editing in this frame, with its text selected, so what is typed right after Tab
    // goes in (Tab itself is not text to a field).
    g.NavActivateInputId = target.id;
    g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

// Once per frame, before the first control takes input: take last frame's controls as the
// order, follow the pointer, then act on the keys.
void sync() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  if (state.context != ctx) {
    state = State{};
    state.context = ctx;
    // A later context may be given the same address; it must not inherit this one's focus.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* ending, ImGuiContextHook*) {
      if (state.context == ending) state = State{};
    };
    ImGui::AddContextHook(ctx, &hook);
  }
  const int frame = ImGui::GetFrameCount();
  if (state.frame == frame) return;
  state.frame = frame;
  state.order = std::move(state.drawn);
  state.drawn.clear();
  std::stable_sort(state.order.begin(), state.order.end(), [](const Control& a, const Control& b) {
    return a.place != b.place ? a.place < b.place : a.x < b.x;
  });
  state.next_place = 0;
  state.row_place = -1;
  state.panel = 0;
  state.pressed = 0;
  state.moved_to = 0;

  ImGuiContext& g = *ctx;
  ImGuiIO& io = g.IO;
  // The toolkit's tabbing would move its own focus within one child window, fighting this one.
  if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing)) ImGui::NavMoveRequestCancel();

  for (bool clicked : io.MouseClicked) {
    if (clicked) state.mark = false;
  }
  // A control the pointer pressed, or a field being edited, has the focus.
  if (index_of(g.ActiveId) >= 0) state.focused = g.ActiveId;
  const int here = index_of(state.focused);
  if (here >= 0) {
    state.focused_index = here;
    state.focused_panel = state.order[static_cast<std::size_t>(here)].panel;
    state.focused_panel_start = here;
    while (state.focused_panel != 0 && state.focused_panel_start > 0 &&
           state.order[static_cast<std::size_t>(state.focused_panel_start - 1)].panel == state.focused_panel)
      --state.focused_panel_start;
  } else if (state.focused_panel != 0 &&
             std::none_of(state.order.begin(), state.order.end(),
                          [](const Control& c) { return c.panel == state.focused_panel; })) {
    // Gone with its panel: what took the panel's place begins where it began.
    state.focused_index = state.focused_panel_start;
    state.focused_panel = 0;
  }

  if (key_pressed(ImGuiKey_Tab, true) && !io.KeyCtrl && !io.KeyAlt) {
    move(io.KeyShift ? -1 : +1);
    return;
  }
  // Enter and Space while a field is being edited belong to the field.
  const bool press = enter_pressed_this_frame() || key_pressed(ImGuiKey_Space, false);
  if (!press || g.ActiveId != 0 || here < 0) return;
  state.mark = true;
  const Control& c = state.order[static_cast<std::size_t>(here)];
  if (c.kind == Kind::Button) {
    state.pressed = c.id;
  } else {
    // Starts editing on the next frame, so the field does not take this Enter as its own.
    g.NavNextActivateId = c.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

// A 2-px accent ring standing 2 px off the control, drawn over whatever clips the panel so
// it shows in full at the panel's edge. The gap keeps it apart from the control's own
// border: on a control bordered in the accent (a primary button) a ring touching the
// border would read only as a thicker border.
void draw_mark(ImVec2 min, ImVec2 max) {
  constexpr float kGap = 2.0f, kWidth = 2.0f, kReach = kGap + kWidth;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec4 clip = dl->_ClipRectStack.back();
  dl->PushClipRect(ImVec2(clip.x - kReach, clip.y - kReach), ImVec2(clip.z + kReach, clip.w + kReach), false);
  const ImVec2 a = snap_to_pixels(min), b = snap_to_pixels(max);
  // The stroke's centre line lies on pixel edges: both of its columns are covered in full.
  const float centre = kGap + kWidth * 0.5f;
  dl->PathRect(ImVec2(a.x - centre, a.y - centre), ImVec2(b.x + centre, b.y + centre), 3.0f + centre);
  dl->PathStroke(ColorAccent, ImDrawFlags_Closed, kWidth);
  dl->PopClipRect();
}

}  // namespace

bool before(ImGuiID id) {
  sync();
  return id != 0 && state.pressed == id;
}

void after(ImGuiID id, Kind kind, bool enabled) {
  sync();
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const bool in_row = state.row_place >= 0;
  state.drawn.push_back(
      {id, kind, enabled, in_row ? state.row_place : state.next_place++, in_row ? min.x : 0.0f, state.panel});
  if (state.moved_to == id) {
    // Within a scrolling list, with room for the mark; the panels around it do not scroll.
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(min.x - 4, min.y - 4, max.x + 4, max.y + 4),
                        ImGuiScrollFlags_KeepVisibleEdgeY | ImGuiScrollFlags_NoScrollParent);
  }
  if (state.mark && state.focused == id) draw_mark(min, max);
}

void begin_row() {
  sync();
  state.row_place = state.next_place++;
}

void end_row() { state.row_place = -1; }

void panel(const char* name) {
  sync();
  state.panel = name ? ImHashStr(name) : 0;
}

ImGuiID focused() { return state.context == ImGui::GetCurrentContext() ? state.focused : 0; }
bool mark_shown() { return state.context == ImGui::GetCurrentContext() && state.mark; }

}  // namespace kestrune::ui::focus
