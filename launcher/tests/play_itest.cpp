// The real demo game started the way the launcher starts the game: argument vector,
// game directory as working directory, inherited environment, exit code read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "play/direct_play.h"
#include "play/game_process.h"
#include "platform/launch_settings.h"
#include "support/fake_environment.h"
#include "support/play_fixture.h"
#include "support/scratch_dir.h"
#include "support/player_words.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class GameStart : public ::testing::Test {
 protected:
  test::ScratchDir scratch{"kestrune-play-itest"};
  const fs::path& dir = scratch.path();
  fs::path record;

  void SetUp() override {
    fs::create_directories(dir / "game dir");
    record = dir / "record.txt";
    ::setenv("KESTRUNE_DEMO_RECORD", record.string().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KESTRUNE_DEMO_RECORD");
  }

  // The stand-in game with the words KESTRUNE_GAME_ARGS would give.
  InstalledGame game(std::string game_args) const {
    auto settings = read_launch_settings(test::fake_environment({{"KESTRUNE_GAME_ARGS", std::move(game_args)}}), {});
    return {fs::path(KESTRUNE_BIN_DIR) / ("kestrune-demo-game" KESTRUNE_EXE_SUFFIX), dir / "game dir", "1.0",
            settings.game_args};
  }

  std::vector<std::string> recorded_lines() const {
    auto text = read_file(record);
    EXPECT_TRUE(text.has_value()) << "the demo game wrote no record";
    std::vector<std::string> lines;
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(GameStart, PassesTheArgumentsAndTheGameDirectory) {
  // Words around tabs, runs of spaces and an ideographic space; "--exit-after 0" ends the
  // game at once.
  auto child = start_game(game("  --exit-after \t 0\u3000  two\u00a0words "), mode_arguments(JoinMode{*SocketAddress::parse("[::1]:7777")}));
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  auto code = child->wait();
  ASSERT_TRUE(code.has_value()) << code.error().chain();
  EXPECT_EQ(*code, 0);
  auto lines = recorded_lines();
  std::vector<std::string> expected = {"--join", "[::1]:7777", "--exit-after", "0", "two", "words",
                                       fs::canonical(dir / "game dir").string()};
  EXPECT_EQ(lines, expected);
}

// What the launcher holds is not the game's: while this process holds descriptors and
// handles that a careless library would leave inheritable (a file, a connected TCP socket,
// on POSIX a Unix socket pair), the game starts holding none of them. POSIX: nothing but the
// standard streams; Windows: no handle on the held file.
TEST_F(GameStart, TheGameHoldsNothingOfTheLaunchers) {
  const fs::path held = dir / "held by the launcher.txt";
  std::ofstream(held) << "x";
  const fs::path list = dir / "handles.txt";
  ::setenv("KESTRUNE_DEMO_HANDLES", list.string().c_str(), 1);
#ifdef _WIN32
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
#else
  const int file = ::open(held.c_str(), O_RDONLY);  // inheritable
  ASSERT_GE(file, 0);
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0), client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
#endif
  auto child = start_game(game("--exit-after 0"), mode_arguments(SoloMode{}));
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  auto code = child->wait();
  ::unsetenv("KESTRUNE_DEMO_HANDLES");
#ifdef _WIN32
  CloseHandle(file);
#else
  for (int fd : {file, pair[0], pair[1], listener, client}) ::close(fd);
#endif
  ASSERT_TRUE(code.has_value());
  auto text = read_file(list);
  ASSERT_TRUE(text.has_value()) << "the demo game listed nothing";
#ifdef _WIN32
  EXPECT_EQ(text->find(held.filename().string()), std::string::npos) << *text;
#else
  std::vector<std::string> numbers;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) numbers.push_back(line.substr(0, line.find(' ')));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << *text;
#endif
}

TEST_F(GameStart, ReportsTheGamesExitCode) {
  auto child = start_game(game("--exit-after 0 --exit-code 3"), mode_arguments(SoloMode{}));
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  auto code = child->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(recorded_lines(), (std::vector<std::string>{"--exit-after", "0", "--exit-code", "3", fs::canonical(dir / "game dir").string()}));
}


// The whole direct play job on its own thread: the game ends with code 3, the status
// clears and no error is left.
TEST_F(GameStart, ExitCodeClearsThePlayStatusWithoutAnError) {
  test::PlayFixture f;
  play_solo(f.lobby, game("--exit-after 0.2 --exit-code 3"));
  EXPECT_EQ(test::shown(f.fields().play), (test::Shown{"Playing solo", "The game is running"}));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((f.fields().play || *f.redraws < 2) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto fields = f.fields();
  EXPECT_FALSE(fields.play.has_value()) << "the play status never cleared";
  EXPECT_FALSE(fields.play_error.has_value()) << test::told(fields.play_error).value_or("");
  EXPECT_GE(*f.redraws, 2);  // status set, status cleared
  EXPECT_EQ(recorded_lines().front(), "--exit-after");
}

}  // namespace
}  // namespace kestrune
