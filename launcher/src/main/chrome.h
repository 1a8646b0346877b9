// The pieces of the main layout that are plain arithmetic on the frame's state: the key
// art's cover fitting, the progress strip's bar, and what the header shows. Any thread
// (pure functions); the drawing itself lives in layout.cpp (GUI thread).
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "main/frame_snapshot.h"

namespace kestrune::ui {

// Texture coordinates that fill a rectangle with the image, centred, cropping whichever
// axis overflows equally on both sides (no stretching).
struct TextureRange {
  ImVec2 uv0{0, 0};
  ImVec2 uv1{1, 1};
};
TextureRange cover_fit(ImVec2 image_size, ImVec2 rect_size);

// The progress strip's bar between x0 and x1 for an update state. `sweeping` is set for
// the two busy states without a fraction (checking, restarting): the bar then moves with
// `time_seconds` and frames must keep coming while it does.
struct ProgressBar {
  float x0 = 0;
  float x1 = 0;
  ImU32 color = 0;
  bool sweeping = false;
};
ProgressBar progress_bar(const UpdateState& state, float x0, float x1, double time_seconds);

inline constexpr double kSweepPeriodSeconds = 1.95;
inline constexpr float kSweepWidthFraction = 0.18f;

// The installed version when it is known: the ready release's, else the installed game's.
std::optional<std::string> installed_version(const FrameSnapshot& snap);
// The release notes the header lists: the first four of the ready release's notes.
std::vector<std::string> shown_notes(const FrameSnapshot& snap);
inline constexpr std::size_t kMaxShownNotes = 4;

}  // namespace kestrune::ui
