// What every panel draws from: copied once per frame from LauncherApp and, under its
// lock, from the shared lobby state. GUI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/lobby_state.h"
#include "session/records.h"
#include "update/update_state.h"

namespace kestrune {

struct FrameSnapshot {
  // From the shared lobby state.
  std::string account_name;
  std::vector<Friend> friends;
  std::vector<std::string> requests_in;
  std::vector<std::string> requests_out;
  std::vector<std::string> invites;
  std::optional<Party> party;
  std::optional<MatchView> match;
  bool match_ended_here = false;             // the listed match's job has ended on this launcher
  std::uint64_t version = 0;
  std::optional<std::string> error;
  bool signed_in = false;
  bool signing_in = false;
  bool lobby_reachable = true;
  bool game_running = false;                 // a game the launcher started is running
  std::optional<PlayStatus> play;
  std::optional<std::string> play_error;
  std::optional<std::string> looking_up;     // the name a JOIN is looking up
  std::optional<InstalledGame> installed_game;
  MatchStage match_stage = MatchStage::None;
  std::optional<std::string> match_path;

  // From LauncherApp.
  UpdateState update = Checking{};
  double download_rate = 0.0;                // bytes per second, smoothed
  double time_seconds = 0.0;                 // input time, for animations
  bool update_running = true;                // checking, downloading or restarting
};

// Copies the lobby part under the lock (the lock is held only for the copy).
void copy_lobby_fields(const SharedLobby& lobby, FrameSnapshot& out);

}  // namespace kestrune
