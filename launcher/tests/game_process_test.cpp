// The game's command line per mode with KESTRUNE_GAME_ARGS, and a start that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "play/game_process.h"

namespace kestrune {
namespace {

using Args = std::vector<std::string>;

TEST(GameArguments, ModeArgumentsThenTheExtraWords) {
  const auto v6_loopback = *SocketAddress::parse("[::1]:7777");
  const auto v4 = *SocketAddress::parse("192.0.2.7:5888");
  const std::string around = "   --fast  \t \u3000--windowed\u3000  ";
  struct Case {
    const char* name;
    DirectMode mode;
    std::optional<std::string> extra;
    Args expected;
  } cases[] = {
      {"solo", SoloMode{}, std::nullopt, {}},
      {"host", HostMode{5888}, std::nullopt, {"--host", "5888"}},
      {"join v4", JoinMode{v4}, std::nullopt, {"--join", "192.0.2.7:5888"}},
      {"join v6", JoinMode{v6_loopback}, std::nullopt, {"--join", "[::1]:7777"}},
      {"solo + words", SoloMode{}, around, {"--fast", "--windowed"}},
      {"host + words", HostMode{5888}, around, {"--host", "5888", "--fast", "--windowed"}},
      {"join + words", JoinMode{v6_loopback}, around, {"--join", "[::1]:7777", "--fast", "--windowed"}},
      // Other Unicode spaces split too, quotes are not interpreted.
      {"unicode spaces", SoloMode{}, "a\u00a0b\u2028c\u205fd\u0085e", {"a", "b", "c", "d", "e"}},
      {"quotes kept", SoloMode{}, "\"two words\"", {"\"two", "words\""}},
      {"only space", HostMode{1}, " \t\n ", {"--host", "1"}},
      // A value that is not valid Unicode adds nothing.
      {"ill-formed", HostMode{5888}, "--fast \xff--x", {"--host", "5888"}},
  };
  for (const auto& c : cases) EXPECT_EQ(game_arguments(mode_arguments(c.mode), c.extra), c.expected) << c.name;
}

TEST(StartGame, MissingExecutableGivesTheSystemsReason) {
  InstalledGame game{"/nonexistent/kestrune/game.bin", "/tmp", "1.0"};
  auto child = start_game(game, mode_arguments(SoloMode{}));
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().message, "The game did not start");
  EXPECT_EQ(child.error().chain(), "The game did not start: " + std::string(std::strerror(ENOENT)));
}

}  // namespace
}  // namespace kestrune
