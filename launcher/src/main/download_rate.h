// The smoothed download speed shown under the progress strip. GUI thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrune {

class DownloadRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMinInterval{500};
  static constexpr double kSmoothing = 0.35;

  explicit DownloadRate(Clock::time_point start = Clock::now()) : sample_time_(start) {}

  // A progress report of `done` bytes at `now`. Samples at most every 0.5 s; the first
  // sample sets the rate, later ones move it 35 % of the way towards the new sample.
  void on_progress(std::uint64_t done, Clock::time_point now) {
    if (now - sample_time_ < kMinInterval) return;
    const double elapsed = std::chrono::duration<double>(now - sample_time_).count();
    const double sample = done >= bytes_at_sample_ ? static_cast<double>(done - bytes_at_sample_) / elapsed : 0.0;
    rate_ = rate_ == 0.0 ? sample : rate_ + (sample - rate_) * kSmoothing;
    sample_time_ = now;
    bytes_at_sample_ = done;
  }

  double bytes_per_second() const { return rate_; }

 private:
  double rate_ = 0.0;
  Clock::time_point sample_time_;
  std::uint64_t bytes_at_sample_ = 0;
};

}  // namespace kestrune
