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
  // A failed update left the installed release whole: RETRY stands beside the button,
  // which plays that release.
  bool retry_beside = false;
};
MainButton main_button(const FrameSnapshot& snap);

struct StatusLine {
  std::string title;
  std::optional<std::string> detail;
  bool detail_is_error = false;  // drawn in error red
};
// A play error (a JOIN's address that was not found among them) takes the detail's place
// in error red.
StatusLine status_line(const FrameSnapshot& snap);

// "12.5 of 100.0 MB", and once the rate is known "   ·   2.5 MB/s   ·   35 s left".
std::string download_detail(std::uint64_t done, std::uint64_t total, double bytes_per_second);

// SOLO, HOST, JOIN and the address field take clicks: the game is installed, the update
// job is not running, and no party match is under way. JOIN also waits for a lookup that
// is still running; SOLO and HOST replace it.
bool direct_play_enabled(const FrameSnapshot& snap);

}  // namespace kestrune::ui
