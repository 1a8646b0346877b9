#include "main/chrome.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "style/palette.h"

namespace kestrune::ui {

TextureRange cover_fit(ImVec2 image_size, ImVec2 rect_size) {
  TextureRange t;
  if (!(image_size.x > 0 && image_size.y > 0 && rect_size.x > 0 && rect_size.y > 0)) return t;
  const float a = image_size.x / image_size.y;
  const float r = rect_size.x / rect_size.y;
  if (r < a) {  // narrower than the image: crop left and right
    const float half = (r / a) * 0.5f;
    t.uv0.x = 0.5f - half;
    t.uv1.x = 0.5f + half;
  } else {  // wider (or equal): crop top and bottom
    const float half = (a / r) * 0.5f;
    t.uv0.y = 0.5f - half;
    t.uv1.y = 0.5f + half;
  }
  return t;
}

ProgressBar progress_bar(const UpdateState& state, float x0, float x1, double time_seconds) {
  const float w = x1 - x0;
  ProgressBar bar{x0, x1, ColorAccent, false};
  if (const auto* d = std::get_if<Downloading>(&state)) {
    const double total = static_cast<double>(std::max<std::uint64_t>(d->total, 1));
    const double fraction = std::clamp(static_cast<double>(d->done) / total, 0.0, 1.0);
    bar.x1 = x0 + static_cast<float>(fraction * w);
  } else if (std::holds_alternative<Failed>(state)) {
    bar.color = kErrorRed;
  } else if (std::holds_alternative<Checking>(state) || std::holds_alternative<Restarting>(state)) {
    double t = time_seconds / kSweepPeriodSeconds;
    const float p = static_cast<float>(t - std::floor(t));
    const float left = x0 - kSweepWidthFraction * w + (1.0f + kSweepWidthFraction) * w * p;
    bar.x0 = std::clamp(left, x0, x1);
    bar.x1 = std::clamp(left + kSweepWidthFraction * w, x0, x1);
    bar.sweeping = true;
  }
  // Ready: the accent over the whole width (the initial value).
  return bar;
}

std::optional<std::string> installed_version(const FrameSnapshot& snap) {
  if (const auto* r = std::get_if<Ready>(&snap.update); r && !r->manifest.version.empty()) return r->manifest.version;
  const auto& game = snap.shared.installed_game;
  if (game && !game->version.empty()) return game->version;
  return std::nullopt;
}

std::vector<std::string> shown_notes(const FrameSnapshot& snap) {
  const auto* r = std::get_if<Ready>(&snap.update);
  if (!r) return {};
  const auto& notes = r->manifest.notes;
  return {notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(std::min(notes.size(), kMaxShownNotes))};
}

}  // namespace kestrune::ui
