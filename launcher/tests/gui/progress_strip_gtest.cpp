// The real launcher window photographs itself: the progress strip is error red across the
// whole width when the update fails and accent across the whole width when it is ready.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

const fs::path kLauncher = test::launcher_program();

struct Rgb {
  int r, g, b;
};

class ProgressStripWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(fs::exists(kLauncher)) << kLauncher;
  }
  void TearDown() override { server_.reset(); }

  // Runs the launcher with its screenshot option and returns the picture's strip row.
  // `delay` leaves the update time to settle: longer where it installs a game, since a
  // busy machine may take more than a second for that.
  std::vector<Rgb> shoot(const std::string& update_url, const std::string& delay = "1.5") {
    const fs::path shot = home_ / "shot.png";
    SpawnOptions opt;
#ifdef _WIN32
    // The child inherits this process's environment; the data directory is the known folder's.
    ::setenv("KESTRUNE_UPDATE_URL", update_url.c_str(), 1);
    ::setenv("KESTRUNE_LOBBY_URL", "http://127.0.0.1:9", 1);
    opt.program = kLauncher;
    opt.args = {"--shot", delay, shot.string()};
    auto child = spawn_process(opt);
    ::unsetenv("KESTRUNE_UPDATE_URL");
    ::unsetenv("KESTRUNE_LOBBY_URL");
#else
    opt.program = "/usr/bin/env";
    opt.args = {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
                "KESTRUNE_UPDATE_URL=" + update_url, "KESTRUNE_LOBBY_URL=http://127.0.0.1:9",
                kLauncher.string(), "--shot", delay, shot.string()};
    auto child = spawn_process(opt);
#endif
    EXPECT_TRUE(child.has_value());
    if (!child) return {};
    auto code = child->wait();
    EXPECT_TRUE(code.has_value());
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.string().c_str(), &w, &h, &n, 3);
    EXPECT_NE(px, nullptr) << "no picture at " << shot;
    if (!px) return {};
    EXPECT_EQ(w, 1120);
    EXPECT_EQ(h, 630);
    std::vector<Rgb> row;
    const int y = h - 102;  // the middle of the 4 px strip
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + (static_cast<std::size_t>(y) * w + x) * 3;
      row.push_back({p[0], p[1], p[2]});
    }
    stbi_image_free(px);
    return row;
  }

  static void expect_full_width(const std::vector<Rgb>& row, Rgb want) {
    ASSERT_FALSE(row.empty());
    int off = 0;
    for (const Rgb& c : row)
      if (std::abs(c.r - want.r) > 3 || std::abs(c.g - want.g) > 3 || std::abs(c.b - want.b) > 3) ++off;
    EXPECT_EQ(off, 0) << "first pixel " << row.front().r << "," << row.front().g << "," << row.front().b
                      << "; last " << row.back().r << "," << row.back().g << "," << row.back().b;
  }

  // A release server on loopback: the manifest for both platform segments and its blobs.
  std::string serve_release() {
    server_ = std::make_unique<test::LoopbackServer>(std::vector<std::string>{"First note", "Second note"});
    return server_->update_url();
  }

  test::ScratchDir scratch_{"kestrune-strip"};
  const fs::path& home_ = scratch_.path();
  std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(ProgressStripWindow, ErrorRedAcrossTheWidthWhenTheServerIsUnreachable) {
  expect_full_width(shoot("http://127.0.0.1:9"), Rgb{255, 104, 112});
}

// On Windows the launcher installs into the user's own data directory (a known folder no
// variable moves), so the run that installs a game is left to the other systems.
#ifndef _WIN32
TEST_F(ProgressStripWindow, AccentAcrossTheWidthWhenReady) {
  const std::string url = serve_release();
  expect_full_width(shoot(url, "5"), Rgb{26, 217, 255});
  // The update really ran: the game file is installed and recorded.
  EXPECT_TRUE(fs::exists(home_ / "data" / "kestrune" / "game" / "kestrune-game"));
  EXPECT_TRUE(fs::exists(home_ / "data" / "kestrune" / "installed.json"));
}
#endif

}  // namespace
}  // namespace kestrune
