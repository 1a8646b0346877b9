#include "main/frame_snapshot.h"

namespace kestrune {

void copy_lobby_fields(const SharedLobby& lobby, FrameSnapshot& out) {
  std::lock_guard lock(lobby.mutex);
  const LobbyFields& f = lobby.fields;
  out.account_name = f.lobby.name;
  out.friends = f.lobby.friends;
  out.requests_in = f.lobby.requests_in;
  out.requests_out = f.lobby.requests_out;
  out.invites = f.lobby.invites;
  out.party = f.lobby.party;
  out.match = f.lobby.game;
  out.match_ended_here = f.lobby.game && f.ended_match == f.lobby.game->id;
  out.version = f.lobby.version;
  out.error = f.error;
  out.signed_in = f.session.has_value();
  if (f.session && out.account_name.empty()) out.account_name = f.session->name;
  out.signing_in = f.signing_in;
  out.lobby_reachable = f.reachable;
  out.game_running = f.play.has_value();
  out.play = f.play;
  out.play_error = f.play_error;
  out.looking_up = f.looking_up;
  out.installed_game = f.installed_game;
  out.match_stage = f.match_stage;
  out.match_path = f.match_path;
}

}  // namespace kestrune
