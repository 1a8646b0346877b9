// A headless ImGui driver for panel tests: a context with no backend, the launcher's
// fonts in a built atlas, a display size, and input fed between frames.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/widgets.h"

namespace kestrune::test {

class UiDriver {
 public:
  using Draw = std::function<void()>;

  explicit UiDriver(ImVec2 display = ImVec2(1120, 630));
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // One whole frame: new frame, draw, render (again, when it met characters the font atlas
  // lacked). Recorded items are those of this frame.
  void frame(const Draw& draw);
  // A few frames with no new input, so ImGui settles (hover, activation).
  void settle(const Draw& draw, int frames = 3);

  void move_mouse(ImVec2 pos, const Draw& draw);
  // Press on one frame, release on the next, then settle.
  void click(ImVec2 pos, const Draw& draw, int button = 0);
  // Finds a recorded item by its label (first match) and clicks its centre.
  bool click_item(std::string_view label, const Draw& draw, int button = 0);
  // Characters typed into whatever has keyboard focus.
  void type_text(std::string_view utf8, const Draw& draw);
  // A key pressed for one frame and released the next (ImGuiKey_Enter, ImGuiKey_Tab, ...),
  // with Shift held when `shift` is set.
  void press_key(ImGuiKey key, const Draw& draw, bool shift = false);

  const std::vector<ui::DrawnItem>& items() const { return items_; }
  std::optional<ui::DrawnItem> find(std::string_view label) const;
  bool has_text(std::string_view label) const { return find(label).has_value(); }
  // Every recorded label joined, for readable failure messages.
  std::string dump() const;

 private:
  void upload_fonts();
  ImGuiContext* ctx_ = nullptr;
  std::vector<ui::DrawnItem> items_;
};

}  // namespace kestrune::test
