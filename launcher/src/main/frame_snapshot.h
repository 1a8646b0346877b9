// What every panel draws from: the shared lobby state as one copy taken under its lock,
// and LauncherApp's own update state, both as of this frame. GUI thread.
#pragma once

#include <string>

#include "session/lobby_state.h"
#include "update/update_state.h"

namespace kestrune {

struct FrameSnapshot {
  // The shared lobby state: one read() a frame, so the panels see one moment of it.
  LobbyFields shared;

  // From LauncherApp.
  UpdateState update = Checking{};
  double download_rate = 0.0;                // bytes per second, smoothed
  double time_seconds = 0.0;                 // input time, for animations
  bool update_running = true;                // checking, downloading or restarting

  bool signed_in() const { return shared.session.has_value(); }
  // The name as the lobby spells it; before the first snapshot, the name signed in with.
  std::string account_name() const {
    if (shared.session && shared.lobby.name.empty()) return shared.session->name;
    return shared.lobby.name;
  }
  bool game_running() const { return shared.play.has_value(); }  // a game the launcher started
  // The listed match's job has ended on this launcher.
  bool match_ended_here() const { return shared.lobby.game && shared.ended_match == shared.lobby.game->id; }
};

}  // namespace kestrune
