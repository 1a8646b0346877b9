// The real window program on an X screen of its own, driven the way the player and the
// tools that type for the player drive it (xdotool) and read back from the screen itself
// (what the X server shows, not the program's own buffer): the first window at twice the
// scale is drawn whole without any input, and key presses and characters sent faster than
// the window draws all arrive.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The launcher started in the background with `env` added; stopped with the object.
class RunningLauncher {
 public:
  RunningLauncher(const std::vector<std::string>& args, const fs::path& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env) {
    const fs::path program = kestrune::test::launcher_program();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      for (auto& [k, v] : env) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
      FILE* f = std::freopen((cwd / "stderr.txt").c_str(), "w", stderr);
      (void)f;
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~RunningLauncher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  RunningLauncher(const RunningLauncher&) = delete;
  RunningLauncher& operator=(const RunningLauncher&) = delete;
  bool running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// What the X server shows of the launcher's window (found as the mapped top-level window of
// `width` × `height`), or an empty picture while there is none.
Picture window_on_screen(const std::string& display, int width, int height) {
  Picture pic;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return pic;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && pic.rgb.empty(); ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width != width ||
          a.height != height)
        continue;
      XImage* img = XGetImage(d, root, a.x, a.y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
      if (!img) continue;
      pic.width = width;
      pic.height = height;
      pic.rgb.resize(static_cast<std::size_t>(width) * height * 3);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          unsigned char* o = pic.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
          o[0] = static_cast<unsigned char>((p & img->red_mask) >> 16);
          o[1] = static_cast<unsigned char>((p & img->green_mask) >> 8);
          o[2] = static_cast<unsigned char>(p & img->blue_mask);
        }
      XDestroyImage(img);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return pic;
}

// The share of pixels in the rectangle that nothing was drawn on (the X window's own black).
double undrawn_share(const Picture& pic, int x0, int y0, int x1, int y1) {
  std::size_t black = 0, all = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++all) {
      const unsigned char* p = pic.at(x, y);
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
    }
  return all ? static_cast<double>(black) / static_cast<double>(all) : 1.0;
}

// Waits up to `limit` for `done`, asking every 100 ms.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
}

class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(screen.display().empty()) << "Xvfb (scripts/setup) could not be started";
    dir = scratch.path();
    env = {{"HOME", (dir / "home").string()},
           {"XDG_DATA_HOME", (dir / "home" / "data").string()},
           {"KESTRUNE_UPDATE_URL", servers.update_url()},
           {"KESTRUNE_LOBBY_URL", servers.lobby_url()},
           {"KESTRUNE_SCALE", "1"},
           {"DISPLAY", screen.display()},
           {"LANG", "C.UTF-8"}};
  }
  // Runs xdotool against the test's screen; true when it succeeded.
  bool xdotool(const std::string& words) {
    const std::string command = "DISPLAY=" + screen.display() + " xdotool " + words + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string log() {
    std::ifstream in(dir / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kestrune::test::VirtualScreen screen{2560, 1440, 96};
  kestrune::test::LoopbackServer servers{{"O’Neil’s new map — Новая карта"}, R"({"version": 1, "name": "ada",
      "friends": [{"name": "amy", "status": "offline"}, {"name": "bob", "status": "online"}],
      "requests_in": [], "requests_out": [], "invites": [], "party": null, "game": null})"};
  kestrune::test::ScratchDir scratch{"kestrune-input"};
  fs::path dir;
  std::vector<std::pair<std::string, std::string>> env;
};

// The release (with its notes beyond Latin-1) installed by a first run; then a start at 2×
// that nobody touches shows the whole window, to its far corner.
TEST_F(WindowInput, FirstWindowAtTwiceTheScaleIsDrawnWholeWithoutInput) {
  {
    RunningLauncher first({"--shot", "2", "installed.png"}, dir, env);
    ASSERT_TRUE(within(30s, [&] { return !first.running(); })) << log();
    ASSERT_TRUE(fs::exists(dir / "installed.png")) << log();
  }
  auto twice = env;
  twice.emplace_back("KESTRUNE_SCALE", "2");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    RunningLauncher launcher({}, dir, twice);
    Picture pic;
    // Drawn at all: the top-left quarter shows.
    ASSERT_TRUE(within(20s, [&] {
      pic = window_on_screen(screen.display(), 2240, 1260);
      return !pic.rgb.empty() && undrawn_share(pic, 0, 0, 1120, 630) < 0.01;
    })) << log();
    // The far quarter follows without input (a frame that landed in a buffer of the old size
    // would leave it black for good).
    EXPECT_TRUE(within(5s, [&] {
      pic = window_on_screen(screen.display(), 2240, 1260);
      return !pic.rgb.empty() && undrawn_share(pic, 1120, 630, 2240, 1260) < 0.01;
    })) << "the far quarter of the window is not drawn";
    const unsigned char* corner = pic.rgb.empty() ? nullptr : pic.at(2239, 1259);
    ASSERT_NE(corner, nullptr);
    EXPECT_GT(corner[0] + corner[1] + corner[2], 0) << "the far corner is black";
  }
}

// The name field filled by a tool: twenty letters, ten BackSpaces sent at once (closer than
// one frame), then a name in a script the window has not drawn yet, each character mapped
// to a spare key just before it is pressed (60 ms a character, faster than the atlas grows
// and a frame is drawn here); the sign-in carries exactly the name that was left.
TEST_F(WindowInput, KeysAndCharactersSentFasterThanFramesAllArrive) {
  RunningLauncher launcher({}, dir, env);
  ASSERT_TRUE(within(20s, [&] { return !window_on_screen(screen.display(), 1120, 630).rgb.empty(); })) << log();
  std::this_thread::sleep_for(1s);  // the first frames drawn
  // The name field, in points from the window's top-left corner (the window is 1×).
  ASSERT_TRUE(xdotool("search --name Kestrune windowfocus --sync mousemove --window %1 970 122 click 1"));
  ASSERT_TRUE(xdotool("type --delay 30 abcdefghijklmnopqrst"));
  ASSERT_TRUE(xdotool("key --delay 0 --repeat 10 --repeat-delay 0 BackSpace"));
  // One run of the tool, so the last character's spare key stays mapped while the Tab after
  // it is sent, as it does for every character before it.
  ASSERT_TRUE(xdotool("type --delay 120 --args 1 Ярослав key --delay 40 Tab"));
  ASSERT_TRUE(xdotool("type --delay 30 secret"));
  ASSERT_TRUE(xdotool("key --delay 40 Return"));
  std::vector<std::string> names;
  EXPECT_TRUE(within(10s, [&] {
    names = servers.sign_in_names();
    return !names.empty();
  })) << log();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "abcdefghijЯрослав");
}

// A right-click pressed and released at once (a touchpad's tap) on a friend's row opens the
// row's menu, whose item then does what it says.
TEST_F(WindowInput, ATapOfTheRightButtonOpensTheRowsMenu) {
  fs::create_directories(dir / "home" / "data" / "kestrune");
  std::ofstream(dir / "home" / "data" / "kestrune" / "account.json") << R"({"name":"ada","token":"t-1"})";
  RunningLauncher launcher({}, dir, env);
  ASSERT_TRUE(within(20s, [&] { return !window_on_screen(screen.display(), 1120, 630).rgb.empty(); })) << log();
  std::this_thread::sleep_for(1500ms);  // signed in, the friends listed
  // amy's row, in points from the window's top-left corner; the menu opens at the pointer.
  ASSERT_TRUE(xdotool("search --name Kestrune windowfocus --sync mousemove --window %1 900 136 click 3"));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(xdotool("search --name Kestrune mousemove --window %1 930 148 click 1"));
  std::vector<std::string> requests;
  EXPECT_TRUE(within(5s, [&] {
    requests = servers.requests();
    return !requests.empty();
  })) << log();
  EXPECT_EQ(requests, std::vector<std::string>{"friends/remove amy"});
}

}  // namespace
#endif
