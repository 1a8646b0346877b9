#include "support/ui_driver.h"

#include "style/fonts.h"
#include "style/theme.h"

namespace kestrune::test {

UiDriver::UiDriver(ImVec2 display) {
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = display;
  io.DeltaTime = 1.0f / 60.0f;
  // No backend: ImGui's own key indices stand for the keys.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  ui::build_fonts(1.0f);
  upload_fonts();
  ui::install_theme();
  io.MousePos = ImVec2(-1, -1);
  ui::set_item_recording(true);
}

UiDriver::~UiDriver() {
  ui::set_item_recording(false);
  ImGui::DestroyContext(ctx_);
}

void UiDriver::frame(const Draw& draw) {
  ImGui::SetCurrentContext(ctx_);
  // As the window program does: a frame that met characters the atlas lacks is drawn
  // again, with no new input, once the atlas has them.
  for (int pass = 0; pass < 4; ++pass) {
    ui::clear_recorded_items();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    if (!ui::rebuild_fonts_if_needed()) break;
    upload_fonts();
  }
  items_ = ui::recorded_items();
}

void UiDriver::upload_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

void UiDriver::settle(const Draw& draw, int frames) {
  for (int i = 0; i < frames; ++i) frame(draw);
}

void UiDriver::move_mouse(ImVec2 pos, const Draw& draw) {
  ImGui::GetIO().MousePos = pos;
  settle(draw, 2);
}

void UiDriver::click(ImVec2 pos, const Draw& draw, int button) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = pos;
  frame(draw);
  io.MouseDown[button] = true;
  frame(draw);
  io.MouseDown[button] = false;
  frame(draw);
  settle(draw, 2);
}

bool UiDriver::click_item(std::string_view label, const Draw& draw, int button) {
  auto it = find(label);
  if (!it) return false;
  click(ImVec2((it->min.x + it->max.x) * 0.5f, (it->min.y + it->max.y) * 0.5f), draw, button);
  return true;
}

void UiDriver::type_text(std::string_view utf8, const Draw& draw) {
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
  frame(draw);
  settle(draw, 1);
}

void UiDriver::press_key(ImGuiKey key, const Draw& draw, bool shift) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyShift = shift;
  io.KeysDown[key] = true;
  frame(draw);
  io.KeysDown[key] = false;
  frame(draw);
  io.KeyShift = false;
  settle(draw, 1);
}

std::optional<ui::DrawnItem> UiDriver::find(std::string_view label) const {
  for (const auto& i : items_)
    if (i.label == label) return i;
  return std::nullopt;
}

std::string UiDriver::dump() const {
  std::string out;
  for (const auto& i : items_) {
    out += "[" + i.label + (i.enabled ? "" : " (disabled)") + "] ";
  }
  return out;
}

}  // namespace kestrune::test
