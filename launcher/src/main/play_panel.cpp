// The play panel in the bottom band: the status line on the left, the direct-play row (or
// the running game's status) in the middle, the main button on the right.
#include "main/play_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "main/panels.h"
#include "main/widgets.h"
#include "style/palette.h"
#include "text/catalog.h"

namespace kestrune::ui {
namespace {

constexpr double kMegabyte = 1048576.0;
constexpr float kMainWidth = 200.0f;
constexpr float kMainHeight = 56.0f;
constexpr float kRowButtonWidth = 72.0f;
constexpr float kRowHeight = 34.0f;
constexpr float kFieldWidth = 200.0f;
constexpr float kGap = 8.0f;
constexpr float kColumnGap = 24.0f;
constexpr float kStripHeight = 4.0f;  // the progress strip lies over the band's top edge

// A match the lobby still lists after its job ended here (its match/end lost, say) holds
// nothing: the player may play solo, host or join meanwhile.
bool party_match_under_way(const FrameSnapshot& snap) {
  return snap.shared.match_stage != MatchStage::None || (snap.shared.lobby.game && !snap.match_ended_here());
}

bool led_by_someone_else(const FrameSnapshot& snap) {
  const auto& party = snap.shared.lobby.party;
  return snap.signed_in() && party && party->leader != snap.account_name();
}

}  // namespace

namespace {

// A failed update whose run renamed nothing: the installed release may be played.
bool failed_but_playable(const FrameSnapshot& snap) {
  const auto* f = std::get_if<Failed>(&snap.update);
  return f && f->installed && snap.shared.installed_game.has_value();
}

MainButton play_button(const FrameSnapshot& snap);

}  // namespace

MainButton main_button(const FrameSnapshot& snap) {
  if (failed_but_playable(snap)) {
    MainButton b = play_button(snap);
    b.retry_beside = true;
    return b;
  }
  if (std::holds_alternative<Failed>(snap.update)) return {text::tr("RETRY"), true, MainButton::Action::Retry};
  if (!std::holds_alternative<Ready>(snap.update)) return {text::tr("UPDATING"), false, MainButton::Action::None};
  return play_button(snap);
}

namespace {

MainButton play_button(const FrameSnapshot& snap) {
  if (snap.shared.match_stage == MatchStage::Playing) return {text::tr("PLAYING"), false, MainButton::Action::None};
  if (party_match_under_way(snap)) return {text::tr("WAITING"), false, MainButton::Action::None};
  // A game the launcher started is running (a second copy would only fight it for the
  // port), or a JOIN is still looking its address up.
  bool free = !snap.shared.play.has_value() && !snap.shared.looking_up.has_value();
  if (!snap.signed_in()) return {text::tr("PLAY"), free && snap.shared.installed_game.has_value(), MainButton::Action::PlaySolo};
  if (led_by_someone_else(snap)) return {text::tr("PLAY"), false, MainButton::Action::None};
  return {text::tr("PLAY"), free, MainButton::Action::PartyStart};
}

}  // namespace

std::string download_detail(std::uint64_t done, std::uint64_t total, double rate) {
  const double d = static_cast<double>(done) / kMegabyte;
  const double t = static_cast<double>(total) / kMegabyte;
  std::string out = text::format(text::tr("{done} of {total} MB"), {{"done", text::decimal(d, 1)}, {"total", text::decimal(t, 1)}});
  if (rate > 0.0) {
    const double left_bytes = total > done ? static_cast<double>(total - done) : 0.0;
    const long long seconds = std::llround(left_bytes / rate);
    constexpr std::string_view kSeparator = "   \u00b7   ";
    out += kSeparator;
    out += text::format(text::tr("{rate} MB/s"), {{"rate", text::decimal(rate / kMegabyte, 1)}});
    out += kSeparator;
    out += text::format(text::trn("{count} s left", "{count} s left", static_cast<std::uint64_t>(std::max(0LL, seconds))),
                        {{"count", std::to_string(seconds)}});
  }
  return out;
}

StatusLine status_line(const FrameSnapshot& snap) {
  const auto& party = snap.shared.lobby.party;
  const auto& game = snap.shared.installed_game;
  StatusLine line;
  if (std::holds_alternative<Checking>(snap.update)) {
    line.title = text::tr("Checking for updates");
  } else if (const auto* d = std::get_if<Downloading>(&snap.update)) {
    line.title = text::tr("Downloading update");
    line.detail = download_detail(d->done, d->total, snap.download_rate);
  } else if (std::holds_alternative<Restarting>(snap.update)) {
    line.title = text::tr("Restarting the launcher");
  } else if (const auto* f = std::get_if<Failed>(&snap.update)) {
    line.title = text::tr("Update failed");
    line.detail = text::told(f->error);
    line.detail_is_error = true;
  } else if (snap.shared.looking_up && !snap.shared.play) {
    line.title = text::format(text::tr("Looking up {name}"), {{"name", *snap.shared.looking_up}});
  } else if (const auto& ready = std::get<Ready>(snap.update); snap.signed_in() && party && !snap.shared.play) {
    // A party match always runs inside a party: its play status must win over the party's
    // line, or the match's progress would never be seen.
    const auto members = party->members.size();
    line.title = text::format(text::trn("Party of {count}", "Party of {count}", members),
                              {{"count", std::to_string(members)}});
    line.detail = party->leader == snap.account_name()
                      ? std::string(text::tr("Press PLAY to start the game for everyone"))
                      : text::format(text::tr("{name} starts the game"), {{"name", party->leader}});
  } else if (snap.shared.play) {
    line.title = text::title(*snap.shared.play);
    line.detail = text::detail(*snap.shared.play);
  } else if (ready.release_refused) {
    const std::string& version = game ? game->version : ready.manifest.version;
    line.title = text::tr("Ready to play");
    line.detail = text::format(text::tr("Update refused: bad signature. Version {version} is kept."),
                               {{"version", version}});
  } else if (ready.server_not_reached) {
    const std::string& version = game ? game->version : ready.manifest.version;
    line.title = text::tr("Ready to play");
    line.detail = text::format(text::tr("Update server not reached. Version {version} may be old."),
                               {{"version", version}});
  } else {
    line.title = text::tr("Ready to play");
    line.detail = text::tr("The game is up to date");
  }
  if (snap.shared.play_error) {
    line.detail = text::told(*snap.shared.play_error);
    line.detail_is_error = true;
  }
  return line;
}

bool direct_play_enabled(const FrameSnapshot& snap) {
  return !snap.update_running && (std::holds_alternative<Ready>(snap.update) || failed_but_playable(snap)) &&
         snap.shared.installed_game.has_value() &&
         !party_match_under_way(snap);
}

void draw_play_panel(ImVec2 min, ImVec2 max, const FrameSnapshot& snap, UiState& ui, Actions& actions) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float top = min.y + kStripHeight;
  const float height = max.y - top;

  // Main button, right.
  const ImVec2 main_pos(max.x - kMainWidth, top + (height - kMainHeight) * 0.5f);
  // Middle: the direct-play row, or the running game's status in its place.
  const float row_width = 3 * kRowButtonWidth + 3 * kGap + kFieldWidth;
  const float row_x = main_pos.x - kColumnGap - row_width;
  const float row_y = top + (height - kRowHeight) * 0.5f;

  // Status line, left.
  StatusLine line = status_line(snap);
  const float status_width = row_x - kColumnGap - min.x;
  // A detail that does not fit one line takes a second (a translation runs longer than the
  // English); what does not fit two is cut, and shown whole on hover.
  std::vector<std::string_view> detail_lines;
  if (line.detail) detail_lines = wrap_lines(*line.detail, 14.0f, status_width);
  const bool two_lines = detail_lines.size() > 1;
  const float title_y = top + (height - (20.0f + 6.0f + 14.0f * (two_lines ? 2.0f : 1.0f))) * 0.5f;
  draw_truncated_text(dl, ImVec2(min.x, title_y), line.title, 20.0f, status_width, kBrightText);
  if (line.detail) {
    const ImU32 color = line.detail_is_error ? kErrorRed : kMutedText;
    const ImVec2 at(min.x, title_y + 26.0f);
    if (!two_lines) {
      draw_truncated_text(dl, at, *line.detail, 14.0f, status_width, color);
    } else {
      draw_spaced_text(dl, at, detail_lines[0], 14.0f, 0.0f, color);
      const std::string_view& rest_start = detail_lines[1];
      const std::string_view rest(rest_start.data(),
                                  static_cast<std::size_t>(line.detail->data() + line.detail->size() - rest_start.data()));
      draw_truncated_text(dl, ImVec2(at.x, at.y + 16.0f), rest, 14.0f, status_width, color, *line.detail);
    }
  }

  if (snap.shared.play) {
    const float y = top + (height - (16.0f + 4.0f + 14.0f)) * 0.5f;
    draw_truncated_text(dl, ImVec2(row_x, y), text::title(*snap.shared.play), 16.0f, row_width, kBrightText);
    draw_truncated_text(dl, ImVec2(row_x, y + 20.0f), text::detail(*snap.shared.play), 14.0f, row_width,
                        kMutedText);
  } else {
    const bool enabled = direct_play_enabled(snap);
    const bool join_enabled = enabled && !snap.shared.looking_up;
    struct RowButton {
      const char* label;
      PlayMode mode;
    };
    const RowButton kButtons[] = {
        {text::tr("SOLO"), PlayMode::Solo}, {text::tr("HOST"), PlayMode::Host}, {text::tr("JOIN"), PlayMode::Join}};
    std::optional<PlayMode> pressed;
    float x = row_x;
    for (const auto& b : kButtons) {
      ImGui::SetCursorScreenPos(ImVec2(x, row_y));
      const bool button_enabled = b.mode == PlayMode::Join ? join_enabled : enabled;
      if (action_button(b.label, ui.play_mode == b.mode, ImVec2(kRowButtonWidth, kRowHeight), button_enabled))
        pressed = b.mode;
      x += kRowButtonWidth + kGap;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, row_y));
    ImGui::BeginDisabled(!enabled);
    TextFieldResult field = text_field("##friend_address", ui.address_text, text::tr("Friend's address"), kFieldWidth, kRowHeight);
    ImGui::EndDisabled();
    // Editing the address starts a new attempt: the last one's message goes.
    if (field.changed && snap.shared.play_error) actions.clear_play_error();
    // Enter in the address field joins, as the JOIN button does.
    if (join_enabled && field.lost_focus && enter_pressed_this_frame()) pressed = PlayMode::Join;

    if (pressed) {
      ui.play_mode = *pressed;
      actions.clear_play_error();  // a new attempt replaces the last one's error
      switch (*pressed) {
        case PlayMode::Solo: actions.play_solo(); break;
        case PlayMode::Host: actions.play_host(); break;
        case PlayMode::Join: actions.play_join(ui.address_text); break;
      }
    }
  }

  MainButton main = main_button(snap);
  ImVec2 main_size(kMainWidth, kMainHeight);
  if (main.retry_beside) {
    // The two share the main button's place: RETRY on the left, PLAY on the right.
    const float half = (kMainWidth - kGap) * 0.5f;
    ImGui::SetCursorScreenPos(main_pos);
    if (action_button((std::string(text::tr("RETRY")) + "###retry").c_str(), false, ImVec2(half, kMainHeight), true)) actions.retry_update();
    ImGui::SetCursorScreenPos(ImVec2(main_pos.x + half + kGap, main_pos.y));
    main_size.x = half;
  } else {
    ImGui::SetCursorScreenPos(main_pos);
  }
  // One ID whatever the label says, so the keyboard focus stays on it.
  if (action_button((main.label + "###main").c_str(), true, main_size, main.enabled)) {
    switch (main.action) {
      case MainButton::Action::Retry: actions.retry_update(); break;
      case MainButton::Action::PlaySolo:
        actions.clear_play_error();
        actions.play_solo();
        break;
      case MainButton::Action::PartyStart: actions.plain_request("party/start"); break;
      case MainButton::Action::None: break;
    }
  }
}

}  // namespace kestrune::ui
