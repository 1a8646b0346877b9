// The main layout: background, key art and shading, the title strip, the header, the right
// column and the bottom band, with each panel drawn inside its own clipped rectangle.
#include <imgui.h>

#include <string>

#include "main/chrome.h"
#include "main/keyboard_focus.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

constexpr float kTitleHeight = 40.0f;
constexpr float kBandHeight = 104.0f;
constexpr float kColumnWidth = 300.0f;
constexpr float kColumnInset = 16.0f;
constexpr float kAddFriendHeight = 86.0f;
constexpr float kStripHeight = 4.0f;
const ImVec2 kTitleButtonSize{36.0f, 28.0f};
constexpr float kTitleButtonGap = 4.0f;

ImU32 transparent(ImU32 c) { return c & ~IM_COL32_A_MASK; }

// A borderless, background-less child window covering [min, max]: whatever the panel
// draws is clipped to it and its cursor starts at min.
template <typename F>
void in_area(const char* id, ImVec2 min, ImVec2 max, F&& draw) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild(id, ImVec2(max.x - min.x, max.y - min.y), false,
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  if (open) draw();
  ImGui::EndChild();
}

void draw_title_buttons(ImVec2 p0, ImVec2 p1, Actions& actions, LayoutResult& result) {
  const float top = p0.y + (kTitleHeight - kTitleButtonSize.y) * 0.5f;
  const float margin = top - p0.y;
  const ImVec2 close_pos(p1.x - margin - kTitleButtonSize.x, top);
  const ImVec2 min_pos(close_pos.x - kTitleButtonGap - kTitleButtonSize.x, top);

  ImGui::SetCursorScreenPos(close_pos);
  if (framed_button("\xC3\x97##close", kTitleButtonSize, 16.0f)) actions.close_window();
  tooltip(text::tr("Close"));
  ImGui::SetCursorScreenPos(min_pos);
  if (framed_button("\xE2\x80\x93##minimize", kTitleButtonSize, 16.0f)) actions.minimize_window();
  tooltip(text::tr("Minimize"));

  result.title_buttons_min = min_pos;
  result.title_buttons_max = ImVec2(close_pos.x + kTitleButtonSize.x, top + kTitleButtonSize.y);
}

void draw_header(ImDrawList* dl, ImVec2 min, ImVec2 max, const FrameSnapshot& snap) {
  // Each element is followed by the toolkit's item spacing, as stacked items are.
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  dl->PushClipRect(min, max, true);
  float y = min.y + 56.0f;

  draw_spaced_text(dl, ImVec2(min.x, y), "KESTRUNE", 92.0f, 6.0f, kBrightText);
  y += 92.0f + gap;
  dl->AddRectFilled(ImVec2(min.x, y), ImVec2(min.x + 72.0f, y + 3.0f), kMagenta);
  y += 3.0f + gap;

  if (auto version = installed_version(snap)) {
    y += 16.0f;
    draw_spaced_text(dl, ImVec2(min.x, y), text::format(text::tr("VERSION {version}"), {{"version", *version}}), 12.0f, 1.5f, kMutedText);
    y += 12.0f + gap;
  }

  const std::vector<std::string> notes = shown_notes(snap);
  if (!notes.empty()) {
    y += 36.0f;
    draw_spaced_text(dl, ImVec2(min.x, y), text::tr("WHAT'S NEW"), 12.0f, 1.5f, kMutedText);
    y += 12.0f + gap + 8.0f;
    constexpr float kColumn = 520.0f, kCell = 18.0f, kRow = 16.0f;
    for (const std::string& note : notes) {
      const float sq = y + (kRow - 6.0f) * 0.5f;
      dl->AddRectFilled(ImVec2(min.x, sq), ImVec2(min.x + 6.0f, sq + 6.0f), ColorAccent);
      draw_spaced_text(dl, ImVec2(min.x + kCell, y), truncate_to_width(note, 16.0f, kColumn - kCell), 16.0f, 0.0f,
                       kBrightText);
      y += kRow + 4.0f;
    }
  }
  dl->PopClipRect();
}

}  // namespace

LayoutResult draw_main_layout(const FrameSnapshot& snap, UiState& ui, Actions& actions, ImTextureID key_art,
                              ImVec2 key_art_size) {
  LayoutResult result;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 p0 = vp->Pos;
  const ImVec2 p1(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  const float width = p1.x - p0.x;

  ImGui::SetNextWindowPos(p0);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##main", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // Background, key art, shading.
  dl->AddRectFilled(p0, p1, kBackground);
  if (key_art && key_art_size.x > 0 && key_art_size.y > 0) {
    const TextureRange uv = cover_fit(key_art_size, vp->Size);
    dl->AddImage(key_art, p0, p1, uv.uv0, uv.uv1, IM_COL32_WHITE);
  }
  {
    const ImVec2 s1(p0.x + 0.62f * width, p1.y);
    dl->AddRectFilledMultiColor(p0, s1, kLeftShade, transparent(kLeftShade), transparent(kLeftShade), kLeftShade);
    const ImVec2 b0(p0.x, p1.y - 228.8f);
    dl->AddRectFilledMultiColor(b0, p1, transparent(kBackground), transparent(kBackground), kBackground, kBackground);
  }

  // Title strip: the window shell drags everything outside the buttons.
  draw_title_buttons(p0, p1, actions, result);

  // Header.
  draw_header(dl, ImVec2(p0.x + 40.0f, p0.y + kTitleHeight), ImVec2(p1.x - 340.0f, p1.y - kBandHeight), snap);

  // Right column.
  const ImVec2 col0(p1.x - kColumnWidth, p0.y + kTitleHeight), col1(p1.x, p1.y - kBandHeight);
  dl->AddRectFilled(col0, col1, kPanelFill);
  dl->AddRectFilled(col0, ImVec2(col0.x + 1.0f, col1.y), kAccentLine);
  const ImVec2 c0(col0.x + kColumnInset, col0.y + kColumnInset), c1(col1.x - kColumnInset, col1.y - kColumnInset);
  in_area("##column", c0, c1, [&] {
    focus::panel(snap.signed_in() ? "friends" : "sign-in");
    if (snap.signed_in()) {
      draw_friends_panel(c0, ImVec2(c1.x, c1.y - kAddFriendHeight), ImVec2(c0.x, c1.y - kAddFriendHeight), c1, snap, ui,
                         actions);
    } else {
      draw_signin_panel(c0, c1, snap, ui, actions);
    }
    focus::panel(nullptr);
  });

  // Bottom band with the progress strip.
  const ImVec2 band0(p0.x, p1.y - kBandHeight);
  dl->AddRectFilled(band0, p1, kPanelFill);
  dl->AddRectFilled(band0, ImVec2(p1.x, band0.y + kStripHeight), kStripTrack);
  const ProgressBar bar = progress_bar(snap.update, p0.x, p1.x, snap.time_seconds);
  if (bar.x1 > bar.x0) dl->AddRectFilled(ImVec2(bar.x0, band0.y), ImVec2(bar.x1, band0.y + kStripHeight), bar.color);
  result.sweeping = bar.sweeping;

  const ImVec2 play0(p0.x + 40.0f, p1.y - kBandHeight), play1(p1.x - 40.0f, p1.y);
  in_area("##play", play0, play1, [&] { draw_play_panel(play0, play1, snap, ui, actions); });

  ImGui::End();
  return result;
}

}  // namespace kestrune::ui
