// The screenshot option, picture saving, and the download-rate smoothing.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>

#include "capture/shot.h"
#include "main/download_rate.h"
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

}  // namespace
}  // namespace kestrune
