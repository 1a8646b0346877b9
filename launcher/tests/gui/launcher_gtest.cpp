// The real window program under a real X display (Xvfb in the test run): the screenshot
// mode, a normal run, the data directory's failure, and on Windows the program's resources.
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/data_dir.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kLauncher = fs::path(KESTRUNE_BIN_DIR) / ("kestrune-launcher" KESTRUNE_EXE_SUFFIX);

struct ProgramRun {
  int status = -1;  // exit code, or -1 when it had to be stopped
  std::string err;
};

#ifdef _WIN32
// Runs the launcher in `cwd` with `env` added (through this process's environment, which
// the child inherits); ends it after `limit`. Its standard error goes to a file.
ProgramRun run_launcher(const std::vector<std::string>& args, const fs::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds limit) {
  fs::path err_file = cwd / "stderr.txt";
  for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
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
// Runs the launcher in `cwd` with `env` added; stops it with SIGTERM after `limit`.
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
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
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
  // The same line, stamped, in the log file of the data directory.
  std::ifstream log(data / "launcher.log");
  std::string line, found;
  while (std::getline(log, line))
    if (line.find("Z update failed: ") != std::string::npos) found = line;
  EXPECT_NE(found, "") << "no update failure in " << (data / "launcher.log").string();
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
  std::string manifest = resource(RT_MANIFEST);
  for (const char* part : {"level=\"asInvoker\"", ">PerMonitorV2</dpiAwareness>", ">UTF-8</activeCodePage>"})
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

}  // namespace
