#include "support/panel_host.h"

namespace kestrune::test {

std::vector<ui::DrawnItem> all_with_label(const UiDriver& ui, std::string_view label) {
  std::vector<ui::DrawnItem> out;
  for (const auto& i : ui.items())
    if (i.label == label) out.push_back(i);
  return out;
}

std::optional<ui::DrawnItem> in_row_of(const UiDriver& ui, std::string_view row_text, std::string_view label) {
  auto rows = all_with_label(ui, row_text);
  if (rows.empty()) return std::nullopt;
  const ui::DrawnItem* row = &rows.back();
  for (const auto& i : ui.items())
    if (i.label == label && i.min.y < row->max.y && i.max.y > row->min.y) return i;
  return std::nullopt;
}

std::vector<ui::DrawnItem> all_in_color(const UiDriver& ui, ImU32 color) {
  std::vector<ui::DrawnItem> out;
  for (const auto& i : ui.items())
    if (i.color == color) out.push_back(i);
  return out;
}

ImVec2 centre(const ui::DrawnItem& item) {
  return ImVec2((item.min.x + item.max.x) * 0.5f, (item.min.y + item.max.y) * 0.5f);
}

}  // namespace kestrune::test
