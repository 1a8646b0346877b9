// When the window draws its next frame: after input, on a job's redraw request, while
// something animates, and at requested times; never sooner than 1/60 s after the last frame
// (whatever the display's vsync does), at most 15 frames a second for a job's requests alone
// while a download runs, and never while the window cannot be seen. GUI thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace kestrune {

// Frames drawn after every input and after every job's redraw request. The toolkit lays
// out, scrolls and hovers from the previous frame's measurements, so a change shows settled
// only in the second frame after it (a list that shrank under its scroll position, a list
// that grew past its area and needs a scroll bar).
inline constexpr int kFramesToSettle = 2;

// While a download runs its progress asks for a frame with every block; the bar moves
// smoothly at 15 frames a second, and drawing more would cost the player's machine more
// than the download itself.
inline constexpr std::chrono::steady_clock::duration kDownloadFrameInterval = std::chrono::microseconds(66'667);

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinInterval = std::chrono::microseconds(16'667);  // 60 frames a second
  explicit FramePacer(Clock::duration min_interval = kMinInterval) : min_interval_(min_interval) {}

  void input() { frames_due_ = std::max(frames_due_, kFramesToSettle); }
  void redraw_requested() { job_frames_due_ = std::max(job_frames_due_, kFramesToSettle); }
  // The least time between frames drawn only for jobs' requests (never below the frame
  // interval); input and animation keep the frame interval.
  void set_job_interval(Clock::duration interval) { job_interval_ = std::max(interval, min_interval_); }
  // The frame just drawn animates: one more follows.
  void animating() { frames_due_ = std::max(frames_due_, 1); }
  // A frame at `t` (the caret's blink, a screenshot); the earliest request wins.
  void at(Clock::time_point t) { timed_ = timed_ ? std::min(*timed_, t) : t; }
  bool has_timed() const { return timed_.has_value(); }

  // Minimised or hidden: nothing is drawn, requests wait. Shown again: a frame at once.
  void set_visible(bool visible) {
    if (visible && !visible_) {
      frames_due_ = std::max(frames_due_, 1);
      last_ = std::nullopt;  // what was drawn before is gone; no pacing delay
    }
    visible_ = visible;
  }
  bool visible() const { return visible_; }

  // The moment the next frame is due (perhaps already past), or nothing: sleep until an event.
  std::optional<Clock::time_point> next_frame() const {
    if (!visible_) return std::nullopt;
    std::optional<Clock::time_point> due;
    if (frames_due_ > 0) due = last_ ? *last_ + min_interval_ : Clock::time_point::min();
    if (job_frames_due_ > 0) {
      auto t = last_ ? *last_ + job_interval_ : Clock::time_point::min();
      due = due ? std::min(*due, t) : t;
    }
    if (timed_) {
      auto t = last_ ? std::max(*timed_, *last_ + min_interval_) : *timed_;
      due = due ? std::min(*due, t) : t;
    }
    return due;
  }

  bool due(Clock::time_point now) const {
    auto next = next_frame();
    return next && *next <= now;
  }

  // A frame was drawn at `now`: it used one of the frames due (it shows whatever the jobs
  // sent too), and any timed request that had come.
  void drew(Clock::time_point now) {
    last_ = now;
    if (frames_due_ > 0) --frames_due_;
    if (job_frames_due_ > 0) --job_frames_due_;
    if (timed_ && *timed_ <= now) timed_.reset();
  }

 private:
  Clock::duration min_interval_;
  Clock::duration job_interval_ = min_interval_;
  int frames_due_ = kFramesToSettle;  // the first frames of the window
  int job_frames_due_ = 0;
  std::optional<Clock::time_point> timed_;
  std::optional<Clock::time_point> last_;
  bool visible_ = true;
};

}  // namespace kestrune
