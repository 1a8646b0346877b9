// The game's command line per mode with the player's extra words, and a start that fails.
#include <gtest/gtest.h>

#include "platform/files.h"

#include <cerrno>
#include <cstring>

#include "play/game_process.h"

namespace kestrune {
namespace {

using Args = std::vector<std::string>;

// How KESTRUNE_GAME_ARGS becomes words is the launch settings' (platform_test).
TEST(GameArguments, ModeArgumentsThenTheExtraWords) {
  const auto v6_loopback = *SocketAddress::parse("[::1]:7777");
  const auto v4 = *SocketAddress::parse("192.0.2.7:5888");
  const Args words = {"--fast", "--windowed"};
  struct Case {
    const char* name;
    DirectMode mode;
    Args extra;
    Args expected;
  } cases[] = {
      {"solo", SoloMode{}, {}, {}},
      {"host", HostMode{5888}, {}, {"--host", "5888"}},
      {"join v4", JoinMode{v4}, {}, {"--join", "192.0.2.7:5888"}},
      {"join v6", JoinMode{v6_loopback}, {}, {"--join", "[::1]:7777"}},
      {"solo + words", SoloMode{}, words, {"--fast", "--windowed"}},
      {"host + words", HostMode{5888}, words, {"--host", "5888", "--fast", "--windowed"}},
      {"join + words", JoinMode{v6_loopback}, words, {"--join", "[::1]:7777", "--fast", "--windowed"}},
  };
  for (const auto& c : cases) EXPECT_EQ(game_arguments(mode_arguments(c.mode), c.extra), c.expected) << c.name;
}

TEST(StartGame, MissingExecutableGivesTheSystemsReason) {
  InstalledGame game{"/nonexistent/kestrune/game.bin", "/tmp", "1.0"};
  auto child = start_game(game, mode_arguments(SoloMode{}));
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().message, "The game did not start");
#ifdef _WIN32
  constexpr int kMissing = 3;  // ERROR_PATH_NOT_FOUND: the folder is missing too
#else
  constexpr int kMissing = ENOENT;
#endif
  EXPECT_EQ(child.error().chain(), "The game did not start: " + system_error_text(kMissing));
}

}  // namespace
}  // namespace kestrune
