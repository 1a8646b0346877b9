// What the play panel shows, worked out from the frame's snapshot: the main button and
// the status line. Pure functions of the snapshot; GUI thread (and tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/frame_snapshot.h"

namespace kestrune::ui {

struct MainButton {
  enum class Action { None, Retry, PlaySolo, PartyStart };
  std::string label;
  bool enabled = false;
  Action action = Action::None;
};
MainButton main_button(const FrameSnapshot& snap);

struct StatusLine {
  std::string title;
  std::optional<std::string> detail;
  bool detail_is_error = false;  // drawn in error red
};
// `notice` is the play panel's message line (UiState::play_notice); it takes the detail's
// place in error red, as the play error does.
StatusLine status_line(const FrameSnapshot& snap, const std::optional<std::string>& notice);

// "12.5 of 100.0 MB", and once the rate is known "   ·   2.5 MB/s   ·   35 s left".
std::string download_detail(std::uint64_t done, std::uint64_t total, double bytes_per_second);

// SOLO, HOST, JOIN and the address field take clicks: the game is installed, the update
// job is not running, and no party match is under way.
bool direct_play_enabled(const FrameSnapshot& snap);

}  // namespace kestrune::ui
