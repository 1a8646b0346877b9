// The game's command line and starting the installed game as a child process.
// Pure builders; start_game may be called from any thread (the play jobs call it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/socket_address.h"
#include "platform/error.h"
#include "platform/process.h"
#include "session/lobby_state.h"

namespace kestrune {

// The game port HOST always uses and JOIN uses when the typed text names none.
inline constexpr std::uint16_t kDefaultGamePort = 5888;

struct SoloMode {
  bool operator==(const SoloMode&) const = default;
};
struct HostMode {
  std::uint16_t port = kDefaultGamePort;
  bool operator==(const HostMode&) const = default;
};
struct JoinMode {
  SocketAddress address;
  bool operator==(const JoinMode&) const = default;
};
using DirectMode = std::variant<SoloMode, HostMode, JoinMode>;

// The launcher's own arguments for a mode: none; "--host" PORT; "--join" ADDRESS
// ("1.2.3.4:5" or "[v6]:5").
std::vector<std::string> mode_arguments(const DirectMode& mode);

// The whole argument list: the mode's arguments, then the player's extra words.
std::vector<std::string> game_arguments(std::vector<std::string> mode_args, const std::vector<std::string>& extra_args);

// Starts the game executable with `mode_args` and the game's extra words, in the game
// directory, with the launcher's standard streams and environment, never through a
// shell. Fails with "The game did not start" and the system's reason as its cause.
Result<ChildProcess> start_game(const InstalledGame& game, std::vector<std::string> mode_args);

}  // namespace kestrune
