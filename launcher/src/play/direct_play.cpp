#include "play/direct_play.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/jobs.h"
#include "play/address.h"

namespace kestrune {

bool set_play_status(SharedLobby& lobby, PlayStatus status) {
  bool changed = lobby.update([&](LobbyFields& f) {
    if (f.play && *f.play == status) return false;
    f.play = std::move(status);
    return true;
  });
  if (changed) lobby.redraw();
  return changed;
}

void clear_play_status(SharedLobby& lobby) {
  lobby.update([](LobbyFields& f) { f.play.reset(); });
  lobby.redraw();
}

void clear_play_error(SharedLobby& lobby) {
  lobby.update([](LobbyFields& f) { f.play_error.reset(); });
}

PlayStatus play_status_for(const DirectMode& mode) {
  if (const auto* h = std::get_if<HostMode>(&mode))
    return {"Hosting", "Friends join your address on port " + std::to_string(h->port)};
  if (const auto* j = std::get_if<JoinMode>(&mode)) return {"Playing", "Joined " + j->address.to_string()};
  return {"Playing solo", "The game is running"};
}

namespace {
// The game could not be started or watched: the error stays for the player, and the play
// status goes, so that the play buttons come back.
void end_with_error(SharedLobby& lobby, const Error& error) {
  std::fprintf(stderr, "play failed: %s\n", error.chain().c_str());
  lobby.update([&](LobbyFields& f) {
    f.play_error = error.chain();
    f.play.reset();
  });
  lobby.redraw();
}
}  // namespace

void run_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode) {
  auto child = start_game(game, mode_arguments(mode));
  if (!child) {
    end_with_error(*lobby, child.error());
    return;
  }
  auto code = child->wait();
  if (!code) {
    end_with_error(*lobby, code.error());
    return;
  }
  clear_play_status(*lobby);
}

void start_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode) {
  set_play_status(*lobby, play_status_for(mode));
  spawn_job([lobby = std::move(lobby), game = std::move(game), mode]() mutable {
    run_direct_play(std::move(lobby), std::move(game), mode);
  });
}

void play_solo(SharedLobbyHandle lobby, InstalledGame game) {
  start_direct_play(std::move(lobby), std::move(game), SoloMode{});
}

void play_host(SharedLobbyHandle lobby, InstalledGame game) {
  start_direct_play(std::move(lobby), std::move(game), HostMode{kDefaultGamePort});
}

std::filesystem::path last_host_path(const std::filesystem::path& data_dir) { return data_dir / "last_host.txt"; }

JoinOutcome join_typed_address(SharedLobbyHandle lobby, InstalledGame game, const std::filesystem::path& data_dir,
                               std::string_view typed) {
  auto address = resolve_join_address(typed);
  if (!address) return {std::nullopt, unresolved_address_notice(typed)};
  // Remembering the address is a convenience; the join goes ahead without it.
  (void)write_file_whole(last_host_path(data_dir), typed);
  start_direct_play(std::move(lobby), std::move(game), JoinMode{*address});
  return {address, std::nullopt};
}

}  // namespace kestrune
