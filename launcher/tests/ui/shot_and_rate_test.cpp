// The screenshot option, picture saving, the download-rate smoothing, and frame pacing.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>

#include "capture/shot.h"
#include "main/download_rate.h"
#include "main/frame_pacer.h"
#include "platform/launch_settings.h"
#include "support/scratch_dir.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(ShotOption, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<double> seconds;
    std::string path;
  } cases[] = {
      {{"--shot", "1.5", "out.png"}, 1.5, "out.png"},
      {{"--shot", "0"}, 0.0, kDefaultShotName},
      {{"--verbose", "--shot", "2", "--later"}, 2.0, kDefaultShotName},
      {{"--shot", "2.5", "a.jpg", "ignored"}, 2.5, "a.jpg"},
      // Delays past the limit wait the limit rather than overflowing into "at once".
      {{"--shot", "1e10"}, 1e9, kDefaultShotName},
      {{"--shot", "3e38", "far.png"}, 1e9, "far.png"},
      {{"--shot", "abc"}, std::nullopt, ""},
      {{"--shot"}, std::nullopt, ""},
      {{"x", "--shot"}, std::nullopt, ""},
      {{"--shot", "-1"}, std::nullopt, ""},
      {{"--shot", "inf"}, std::nullopt, ""},
      {{"--shot", "nan"}, std::nullopt, ""},
      {{"--shot", "1.5s"}, std::nullopt, ""},
      {{"--Shot", "1"}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_shot_option(c.args);
    std::string where = testing::PrintToString(c.args);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << where;
    if (!got) continue;
    EXPECT_NEAR(std::chrono::duration<double>(got->delay).count(), *c.seconds, 1e-6) << where;
    EXPECT_EQ(got->path, c.path) << where;
  }
}

TEST(ShotPicture, FormatFollowsTheExtension) {
  test::ScratchDir scratch("kestrune-shot");
  const std::filesystem::path& dir = scratch.path();
  std::vector<std::uint8_t> rgba(4 * 3 * 2);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 10);

  for (const char* name : {"a.png", "a.jpg", "a.JPEG", "a.bmp", "a.tga", "a.hdr"}) {
    auto path = dir / name;
    ASSERT_TRUE(save_picture(path, 3, 2, rgba)) << name;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << name;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    stbi_image_free(px);
  }
  auto png = dir / "exact.png";
  ASSERT_TRUE(save_picture(png, 3, 2, rgba));
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.string().c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), px));
  stbi_image_free(px);

  for (const char* name : {"noext", "a.gif", "--shot"}) {
    auto r = save_picture(dir / name, 3, 2, rgba);
    EXPECT_FALSE(r) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(save_picture(dir / "missing-dir" / "a.png", 3, 2, rgba));
}

TEST(DownloadRate, SamplesEveryHalfSecondAndSmooths) {
  auto t0 = DownloadRate::Clock::now();
  DownloadRate rate(t0);
  rate.on_progress(1'000'000, t0 + 400ms);  // too soon: nothing is computed
  EXPECT_EQ(rate.bytes_per_second(), 0.0);
  rate.on_progress(1'000'000, t0 + 1s);  // first sample sets the rate
  EXPECT_DOUBLE_EQ(rate.bytes_per_second(), 1'000'000.0);
  rate.on_progress(3'000'000, t0 + 1400ms);  // 0.4 s later: unchanged
  EXPECT_DOUBLE_EQ(rate.bytes_per_second(), 1'000'000.0);
  rate.on_progress(1'000'000, t0 + 2s);  // 0 B/s moves it 35 % towards 0
  EXPECT_DOUBLE_EQ(rate.bytes_per_second(), 650'000.0);
  rate.on_progress(500'000, t0 + 3s);  // fewer bytes than before counts as 0
  EXPECT_DOUBLE_EQ(rate.bytes_per_second(), 650'000.0 * 0.65);
}


// Drives a pacer through `span` in 1 ms steps, calling `each_ms` at every step and drawing
// whenever a frame is due; the number of frames drawn.
template <class F>
int frames_over(FramePacer& pacer, FramePacer::Clock::time_point start, std::chrono::milliseconds span, F each_ms) {
  int frames = 0;
  for (auto t = start; t < start + span; t += 1ms) {
    each_ms(t);
    if (pacer.due(t)) {
      pacer.drew(t);
      ++frames;
    }
  }
  return frames;
}

TEST(FramePacing, RequestsAndAnimationDrawAtMostSixtyFramesASecond) {
  const auto t0 = FramePacer::Clock::now();
  FramePacer pacer;
  // The first frames come at once, then the window sleeps.
  EXPECT_TRUE(pacer.due(t0));
  EXPECT_EQ(frames_over(pacer, t0, 1000ms, [](auto) {}), kFramesToSettle);
  EXPECT_FALSE(pacer.next_frame()) << "an idle window has no frame due";

  // A job asking a thousand times a second, an animation, or both: 60 frames a second.
  struct Case {
    const char* name;
    bool request, animate;
  } cases[] = {{"redraw requests", true, false}, {"animation", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    FramePacer p;
    auto start = t0 + 10s;
    frames_over(p, start - 100ms, 100ms, [](auto) {});  // settle the first frames
    bool drew_last = false;
    int frames = frames_over(p, start, 1000ms, [&](auto) {
      if (c.request) p.redraw_requested();
      if (c.animate && drew_last) p.animating();
      drew_last = true;
    });
    EXPECT_GE(frames, 59) << c.name;
    EXPECT_LE(frames, 61) << c.name;
  }

  // One request draws one frame, no sooner than a frame's interval after the last.
  pacer.redraw_requested();
  auto next = pacer.next_frame();
  ASSERT_TRUE(next);
  EXPECT_LE(*next, t0 + 1000ms);
  const auto later = t0 + 2000ms;
  pacer.drew(later);
  pacer.redraw_requested();
  EXPECT_EQ(*pacer.next_frame(), later + FramePacer::kMinInterval);
}

TEST(FramePacing, ADownloadsRequestsDrawAtMostFifteenFramesASecondAndInputStaysPrompt) {
  const auto t0 = FramePacer::Clock::now();
  FramePacer pacer;
  frames_over(pacer, t0, 100ms, [](auto) {});
  pacer.set_job_interval(kDownloadFrameInterval);
  // Progress asking with every block, a thousand times a second: 15 frames a second.
  auto start = t0 + 1s;
  EXPECT_EQ(frames_over(pacer, start, 2000ms, [&](auto) { pacer.redraw_requested(); }), 30);

  // A key press meanwhile is drawn one frame interval after the last frame, not a
  // download's interval; so are the frames that settle it.
  start += 3s;
  pacer.drew(start);
  pacer.redraw_requested();
  pacer.input();
  EXPECT_EQ(*pacer.next_frame(), start + FramePacer::kMinInterval);
  pacer.drew(start + FramePacer::kMinInterval);
  EXPECT_EQ(*pacer.next_frame(), start + 2 * FramePacer::kMinInterval);
  pacer.drew(start + 2 * FramePacer::kMinInterval);
  EXPECT_FALSE(pacer.next_frame()) << "the frames drawn for the input showed the job's change too";

  // The download over: requests are drawn at the frame interval again.
  pacer.set_job_interval(FramePacer::kMinInterval);
  start += 1s;
  EXPECT_GE(frames_over(pacer, start, 1000ms, [&](auto) { pacer.redraw_requested(); }), 59);
}

TEST(FramePacing, TimedFramesAndAnUnseenWindow) {
  const auto t0 = FramePacer::Clock::now();
  FramePacer pacer;
  frames_over(pacer, t0, 100ms, [](auto) {});
  pacer.at(t0 + 600ms);
  pacer.at(t0 + 400ms);
  pacer.at(t0 + 500ms);
  EXPECT_EQ(*pacer.next_frame(), t0 + 400ms) << "the earliest request wins";
  EXPECT_EQ(frames_over(pacer, t0 + 100ms, 1000ms, [](auto) {}), 1) << "one frame serves every request that has come";

  // A timed frame right after a frame waits out the interval.
  pacer.drew(t0 + 2000ms);
  pacer.at(t0 + 2001ms);
  EXPECT_EQ(*pacer.next_frame(), t0 + 2000ms + FramePacer::kMinInterval);
  pacer.drew(*pacer.next_frame());

  // Minimised: requests, animation and timers draw nothing until the window is back.
  pacer.set_visible(false);
  pacer.at(t0 + 3000ms);
  EXPECT_EQ(frames_over(pacer, t0 + 2500ms, 2000ms,
                        [&](auto) {
                          pacer.redraw_requested();
                          pacer.input();
                        }),
            0);
  EXPECT_FALSE(pacer.next_frame());
  // Restored: a frame at once, and the requests that waited are served.
  const auto back = t0 + 4500ms;
  pacer.set_visible(true);
  EXPECT_TRUE(pacer.due(back));
  EXPECT_GE(frames_over(pacer, back, 100ms, [](auto) {}), kFramesToSettle);
  EXPECT_FALSE(pacer.next_frame());
}

}  // namespace
}  // namespace kestrune
