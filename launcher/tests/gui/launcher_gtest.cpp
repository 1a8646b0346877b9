// The real window program under a real X display (Xvfb in the test run): the screenshot
// mode, a normal run, the data directory's failure, the window's scale, names and notes
// in many scripts drawn sharp at twice the scale, and on Windows the program's resources.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>

#include "platform/command_line.h"
#include "platform/files.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

#include "platform/data_dir.h"
#include "update/update_flow.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kLauncher = kestrune::test::launcher_program();

struct ProgramRun {
  int status = -1;  // exit code, or -1 when it had to be stopped
  std::string err;
};

#ifdef _WIN32
// Runs the launcher in `cwd` with `env` added (through this process's environment, which
// the child inherits; an empty value removes the variable); ends it after `limit`. Its
// standard error goes to a file.
ProgramRun run_launcher(const std::vector<std::string>& args, const fs::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit) {
  fs::path err_file = cwd / "stderr.txt";
  for (auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = err;
  si.hStdError = err;
  std::wstring cmd = kestrune::path_from_utf8(kestrune::windows_command_line(kLauncher.string(), args)).wstring();
  PROCESS_INFORMATION pi{};
  ProgramRun run;
  BOOL ok = CreateProcessW(kLauncher.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(), &si, &pi);
  CloseHandle(err);
  for (auto& [k, v] : env) unsetenv(k.c_str());
  if (!ok) return run;
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.status = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(err_file);
  std::stringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  return run;
}
#else
// Runs the launcher in `cwd` with `env` added (an empty value removes the variable); stops
// it with SIGTERM after `limit`.
ProgramRun run_launcher(const std::vector<std::string>& args, const fs::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit,
                 bool unset_home = false) {
  fs::path err_file = cwd / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (unset_home) {
      unsetenv("HOME");
      unsetenv("XDG_DATA_HOME");
    }
    for (auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
    FILE* f = freopen(err_file.c_str(), "w", stderr);
    (void)f;
    std::vector<char*> argv{const_cast<char*>(kLauncher.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kLauncher.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      run.status = -1;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream in(err_file);
  std::stringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  return run;
}

#endif

class LauncherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "gui tests need a display (scripts/test runs them under xvfb-run)";
    dir = scratch.path();
    env = {{"HOME", (dir / "home").string()},
           {"XDG_DATA_HOME", (dir / "home" / "data").string()},
           {"KESTRUNE_UPDATE_URL", "http://127.0.0.1:9"},
           {"KESTRUNE_LOBBY_URL", "http://127.0.0.1:9/kestrune"}};
  }
  kestrune::test::ScratchDir scratch{"kestrune-gui"};
  fs::path dir;
  std::vector<std::pair<std::string, std::string>> env;
};

TEST_F(LauncherProgram, ShotWritesTheWindowAndExitsZero) {
  ProgramRun r = run_launcher({"--shot", "1.5", "out.png"}, dir, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir / "out.png").string().c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 1120);
  EXPECT_EQ(h, 630);
  stbi_image_free(px);
#ifdef _WIN32  // the Windows data directory is the known folder's
  fs::path data = kestrune::locate_data_dir(kestrune::process_environment()).value_or(fs::path());
#else
  fs::path data = dir / "home" / "data" / "kestrune";
  EXPECT_TRUE(fs::is_directory(data));
#endif
  EXPECT_NE(r.err.find("update failed: "), std::string::npos) << r.err;
  // A build without release keys says once, at the start, that it verifies nothing.
  const std::string keyless = "this build trusts no release key: releases are taken as the server sends them, unverified";
  std::size_t said = 0;
  for (auto at = r.err.find(keyless); at != std::string::npos; at = r.err.find(keyless, at + 1)) ++said;
  EXPECT_EQ(said, kestrune::compiled_release_keys() ? 0u : 1u) << r.err;
  // The same line, stamped, in the log file of the data directory, after the line that
  // opens the run with the launcher's version.
  std::ifstream log(data / "launcher.log");
  std::string line, found, opened;
  std::vector<std::string> lines;
  while (std::getline(log, line)) lines.push_back(line);
  std::size_t failure = lines.size(), start = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Z update failed: ") != std::string::npos) failure = i;
    if (lines[i].find("Z Kestrune launcher " KESTRUNE_VERSION " started") != std::string::npos) start = i;
  }
  ASSERT_LT(failure, lines.size()) << "no update failure in " << (data / "launcher.log").string();
  ASSERT_LT(start, lines.size()) << "no line with the version in " << (data / "launcher.log").string();
  EXPECT_LT(start, failure);
#ifndef _WIN32  // a fresh data directory: the run's first line is its first line
  EXPECT_EQ(start, 0u) << lines[0];
#endif
}

TEST_F(LauncherProgram, ShotWithoutAPathUsesTheDefaultName) {
  ProgramRun r = run_launcher({"--shot", "0"}, dir, env, 30s);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "kestrune-shot.png"));
}

TEST_F(LauncherProgram, UnusableDelayStartsANormalRun) {
  for (auto args : {std::vector<std::string>{"--shot", "abc"}, std::vector<std::string>{"--shot"}}) {
    ProgramRun r = run_launcher(args, dir, env, 2500ms);
    EXPECT_EQ(r.status, -1) << "the window should still be open; " << r.err;
    EXPECT_FALSE(fs::exists(dir / "kestrune-shot.png"));
    EXPECT_FALSE(fs::exists(dir / "--shot"));
    EXPECT_FALSE(fs::exists(dir / "abc"));
  }
}

#ifndef _WIN32  // the Windows data directory is the user's own known folder
// One launcher per data directory: a second one says Kestrune is already running (its
// message box cannot open without a display, so it says so on standard error alone) and
// exits 0; once the first is gone, however it ended, the next one runs.
TEST_F(LauncherProgram, ASecondLauncherOnTheSameDataDirectoryExitsZero) {
  fs::create_directories(dir / "first");
  const fs::path first_err = dir / "first" / "stderr.txt";
  pid_t first = fork();
  if (first == 0) {
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    FILE* f = freopen(first_err.c_str(), "w", stderr);
    (void)f;
    execl(kLauncher.c_str(), kLauncher.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The first has its lock once its update job has run (and failed: no server).
  auto read_text = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  for (int i = 0; i < 1500 && read_text(first_err).find("update failed: ") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(read_text(first_err).find("update failed: "), std::string::npos) << read_text(first_err);

  fs::create_directories(dir / "second");
  auto second_env = env;
  second_env.emplace_back("DISPLAY", "");
  ProgramRun second = run_launcher({"--shot", "0"}, dir / "second", second_env, 20s);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("Kestrune is already running"), std::string::npos) << second.err;
  EXPECT_FALSE(fs::exists(dir / "second" / "kestrune-shot.png"));
  EXPECT_EQ(second.err.find("update failed"), std::string::npos) << "the second ran an update: " << second.err;

  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  ProgramRun third = run_launcher({"--shot", "0"}, dir / "second", env, 30s);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(fs::exists(dir / "second" / "kestrune-shot.png"));
}
#endif

#ifdef _WIN32
// What Windows reads from the program file: the version record Explorer shows, the icon
// in every size, and the manifest that sets privileges, DPI awareness and the code page.
TEST(LauncherResources, VersionRecordIconAndManifest) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(kLauncher.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version record";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(kLauncher.c_str(), 0, size, info.data()));
  auto text = [&](const std::wstring& name) {
    void* value = nullptr;
    UINT chars = 0;
    std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &chars) || chars == 0) return std::string();
    return fs::path(std::wstring(static_cast<const wchar_t*>(value), chars - 1)).string();
  };
  EXPECT_EQ(text(L"ProductName"), "Kestrune");
  EXPECT_EQ(text(L"ProductVersion"), KESTRUNE_VERSION);
  EXPECT_EQ(text(L"CompanyName"), KESTRUNE_COMPANY);
  EXPECT_EQ(text(L"OriginalFilename"), "kestrune-launcher.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                        "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                        std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(text(L"FileVersion"), numbers);
  EXPECT_EQ(numbers.rfind(std::string(KESTRUNE_VERSION) + ".", 0), 0u) << numbers;

  HMODULE image = LoadLibraryExW(kLauncher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  auto resource = [&](LPCWSTR type) -> std::string {
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(image, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
  };
  // The icon group: a 6-byte header with the count, then 14 bytes per image (width first;
  // 0 stands for 256).
  std::string group = resource(RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  std::size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  ASSERT_EQ(group.size(), 6 + 14 * count);
  std::vector<int> widths;
  for (std::size_t i = 0; i < count; ++i) {
    int w = static_cast<unsigned char>(group[6 + 14 * i]);
    widths.push_back(w == 0 ? 256 : w);
  }
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
  // Each image's resource id follows its size in the group entry; the 256-pixel tile is a
  // PNG, the small sizes are bitmaps (a header of 40 bytes).
  for (std::size_t i = 0; i < count; ++i) {
    const int w = static_cast<unsigned char>(group[6 + 14 * i]);
    const int id = static_cast<unsigned char>(group[6 + 14 * i + 12]) | static_cast<unsigned char>(group[6 + 14 * i + 13]) << 8;
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(found, nullptr) << "icon image " << id;
    const std::string bits(static_cast<const char*>(LockResource(LoadResource(image, found))), SizeofResource(image, found));
    SCOPED_TRACE("width " + std::to_string(w == 0 ? 256 : w));
    EXPECT_EQ(bits.rfind("\x89PNG\r\n\x1a\n", 0) == 0, w == 0);
  }
  std::string manifest = resource(RT_MANIFEST);
  for (const char* part : {"level=\"asInvoker\"", ">PerMonitorV2</dpiAwareness>", ">UTF-8</activeCodePage>",
                           ">true</longPathAware>"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part << " missing from\n" << manifest;
  FreeLibrary(image);
}
#endif

#ifndef _WIN32  // Windows has no home directory variables to take away
TEST_F(LauncherProgram, NoHomeDirectoryEndsWithAFailure) {
  ProgramRun r = run_launcher({"--shot", "0"}, dir, {}, 30s, /*unset_home=*/true);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, -1);
  EXPECT_NE(r.err.find("this system has no home directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "kestrune-shot.png"));
}
#endif

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  float luma(int x, int y) const {
    const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
};

Picture load_picture(const fs::path& path) {
  Picture pic;
  int n = 0;
  unsigned char* px = stbi_load(path.string().c_str(), &pic.width, &pic.height, &n, 3);
  if (!px) return {};
  pic.rgb.assign(px, px + static_cast<std::size_t>(pic.width) * pic.height * 3);
  stbi_image_free(px);
  return pic;
}

TEST_F(LauncherProgram, ScaleSettingSizesTheWindowInPixels) {
  struct Case {
    const char* setting;
    int width, height;
    bool complains;
  } cases[] = {{"2", 2240, 1260, false}, {"1.5", 1680, 945, false}, {"7", 1120, 630, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    auto run_env = env;
    run_env.emplace_back("KESTRUNE_SCALE", c.setting);
    ProgramRun r = run_launcher({"--shot", "0.5", "scaled.png"}, dir, run_env, 30s);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture pic = load_picture(dir / "scaled.png");
    EXPECT_EQ(pic.width, c.width);
    EXPECT_EQ(pic.height, c.height);
    EXPECT_EQ(r.err.find("KESTRUNE_SCALE is not a number from 1 to 4") != std::string::npos, c.complains) << r.err;
  }
}

#ifndef _WIN32  // signed in and installing a game: on Windows that would be the user's own data directory
// Copies a test's picture to $KESTRUNE_KEEP_PICTURES/`name` when that is set, so the
// pictures in docs/ are the ones the tests look at.
void keep_picture(const fs::path& from, const std::string& name) {
  const char* dir = std::getenv("KESTRUNE_KEEP_PICTURES");
  if (!dir || !*dir) return;
  std::error_code ec;
  fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "could not keep " << name << ": " << ec.message();
}

// The share of a text's pixels on its edges: pixels part way between the background and
// the text colour, over pixels at the text colour. Sharp text at twice the scale has
// strokes twice as wide with edges as thin as before, so the share falls; a picture
// stretched from a smaller one has edges twice as wide too, and the share stays.
double edge_share(const Picture& pic, int x0, int y0, int x1, int y1) {
  std::vector<float> l;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) l.push_back(pic.luma(x, y));
  std::vector<float> sorted = l;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const float bg = sorted[sorted.size() / 2];
  const float top = *std::max_element(l.begin(), l.end());
  if (top - bg < 100.0f) return -1.0;  // no text here
  std::size_t part = 0, full = 0;
  for (float v : l) {
    const float t = (v - bg) / (top - bg);
    if (t >= 0.85f) ++full;
    else if (t > 0.15f) ++part;
  }
  return full ? static_cast<double>(part) / static_cast<double>(full) : -1.0;
}

// `pic` stretched to twice its size with linear filtering, as a 1× picture on a 2× display.
Picture stretched(const Picture& pic) {
  Picture out;
  out.width = pic.width * 2;
  out.height = pic.height * 2;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) {
    const float sy = std::clamp((y + 0.5f) / 2.0f - 0.5f, 0.0f, pic.height - 1.0f);
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, pic.height - 1);
    const float fy = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      const float sx = std::clamp((x + 0.5f) / 2.0f - 0.5f, 0.0f, pic.width - 1.0f);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, pic.width - 1);
      const float fx = sx - x0;
      for (int ch = 0; ch < 3; ++ch) {
        auto at = [&](int xx, int yy) { return pic.rgb[(static_cast<std::size_t>(yy) * pic.width + xx) * 3 + ch]; };
        const float v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3 + ch] = static_cast<unsigned char>(v + 0.5f);
      }
    }
  }
  return out;
}

// A signed-in player whose friends and release notes are in Polish, Czech, Russian, Greek,
// Chinese and Japanese, on an X screen of 192 dpi: once forced to 1×, once at the scale
// the screen's DPI gives.
TEST_F(LauncherProgram, EveryScriptDrawnAndSharpAtTheDisplaysScale) {
  kestrune::test::VirtualScreen screen(2560, 1440, 192);
  ASSERT_FALSE(screen.display().empty()) << "Xvfb (scripts/setup) could not be started";
  // Names in every script the players write: shaped, right to left, stacked marks, emoji.
  const std::string snapshot = R"({"version": 1, "name": "Łukasz", "friends": [
      {"name": "Ελένη Παπαδοπούλου", "status": "in_game"},
      {"name": "王小明", "status": "in_party"},
      {"name": "山田花子", "status": "offline"},
      {"name": "محمد علي", "status": "online"},
      {"name": "שרה כהן", "status": "in_game"},
      {"name": "प्रिया शर्मा", "status": "online"},
      {"name": "สมศักดิ์", "status": "offline"},
      {"name": "Zoë 🎮", "status": "in_game"},
      {"name": "Ahmed محمد 2", "status": "offline"}],
    "requests_in": [], "requests_out": [], "invites": [], "party": null, "game": null})";
  kestrune::test::LoopbackServer servers(
      {"Nowa mapa: Żuławy — zażółć gęślą jaźń; příliš žluťoučký kůň úpěl ďábelské ódy",
       "Новая карта и голосовой чат; Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", "新地图：盐沼之湾，潮汐与沙洲",
       "新しいマップ「塩の湾」を追加しました"},
      snapshot);
  fs::create_directories(dir / "home" / "data" / "kestrune");
  std::ofstream(dir / "home" / "data" / "kestrune" / "account.json") << R"({"name":"Łukasz","token":"t-1"})";
  env = {{"HOME", (dir / "home").string()},
         {"XDG_DATA_HOME", (dir / "home" / "data").string()},
         {"KESTRUNE_UPDATE_URL", servers.update_url()},
         {"KESTRUNE_LOBBY_URL", servers.lobby_url()},
         {"DISPLAY", screen.display()},
         {"LANG", "C.UTF-8"}};

  auto one_env = env;
  one_env.emplace_back("KESTRUNE_SCALE", "1");
  auto two_env = env;
  two_env.emplace_back("KESTRUNE_SCALE", "");  // from the screen's DPI
  ProgramRun one = run_launcher({"--shot", "2.5", "one.png"}, dir, one_env, 30s);
  ProgramRun two = run_launcher({"--shot", "2.5", "two.png"}, dir, two_env, 30s);
  for (const ProgramRun* r : {&one, &two}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err.find("no installed font"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("update failed"), std::string::npos) << r->err;
  }
  const Picture a = load_picture(dir / "one.png"), b = load_picture(dir / "two.png");
  ASSERT_EQ(a.width, 1120);
  ASSERT_EQ(a.height, 630);
  ASSERT_EQ(b.width, 2240);
  ASSERT_EQ(b.height, 1260);
  keep_picture(dir / "one.png", "every-script.png");
  keep_picture(dir / "two.png", "scale-200.png");

  // The friends list, in points: the right column's content above the add-friend area.
  const int x0 = 836, y0 = 56, x1 = 1104, y1 = 424;
  const double at_one = edge_share(a, x0, y0, x1, y1);
  const double at_two = edge_share(b, 2 * x0, 2 * y0, 2 * x1, 2 * y1);
  const double stretched_one = edge_share(stretched(a), 2 * x0, 2 * y0, 2 * x1, 2 * y1);
  ASSERT_GT(at_one, 0.0) << "no text in the friends list";
  ASSERT_GT(at_two, 0.0) << "no text in the friends list";
  // The measure tells a stretched picture from a sharp one...
  EXPECT_GT(stretched_one, 0.8 * at_one) << stretched_one << " / " << at_one;
  // ...and the window at 2× is the sharp kind: its edges are no wider than at 1×.
  EXPECT_LT(at_two, 0.75 * at_one) << "edge share at 2×: " << at_two << ", at 1×: " << at_one;
  EXPECT_LT(at_two, 0.75 * stretched_one) << at_two << " / " << stretched_one;
}
#endif

}  // namespace
