#include "play/direct_play.h"


#include "platform/files.h"
#include "platform/log.h"
#include "platform/jobs.h"
#include "play/address.h"
#include "session/session.h"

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
    return {What::Hosting, What::FriendsJoinOnPort, {{"port", std::to_string(h->port)}}};
  if (const auto* j = std::get_if<JoinMode>(&mode))
    return {What::Playing, What::Joined, {{"address", j->address.to_string()}}};
  return {What::PlayingSolo, What::GameRunning, {}};
}

namespace {
// The game could not be started or watched: the error stays for the player, and the play
// status goes, so that the play buttons come back.
void end_with_error(SharedLobby& lobby, const Error& error) {
  log_line("play failed: " + error.chain());
  lobby.update([&](LobbyFields& f) {
    f.play_error = error;
    f.play.reset();
  });
  lobby.redraw();
}
}  // namespace

void watch_game(const SharedLobbyHandle& lobby, ChildProcess game) {
  if (auto code = game.wait(); !code) {
    end_with_error(*lobby, code.error());
  } else {
    clear_play_status(*lobby);
  }
  run_party_match_check(lobby);
}

void run_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode) {
  auto child = start_game(game, mode_arguments(mode));
  if (!child) {
    end_with_error(*lobby, child.error());
    return;
  }
  watch_game(lobby, std::move(*child));
}

void start_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode) {
  lobby->update([](LobbyFields& f) {
    ++f.play_request;
    f.looking_up.reset();
  });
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

namespace {

void join_job(const SharedLobbyHandle& lobby, InstalledGame game, const std::filesystem::path& data_dir,
              const std::string& typed, std::uint64_t request, JoinSettings settings) {
  auto address = resolve_within(std::move(settings.resolver), join_target(typed), settings.lookup_limit);
  enum class Next { Superseded, Dropped, Go };
  Next next = lobby->update([&](LobbyFields& f) {
    if (f.play_request != request) return Next::Superseded;
    f.looking_up.reset();
    if (f.play) return Next::Dropped;  // a game started meanwhile (a party match's)
    if (!address) {
      f.play_error = unresolved_address_notice(typed);
    } else {
      f.play = play_status_for(JoinMode{*address});
    }
    return Next::Go;
  });
  if (next == Next::Superseded) return;
  lobby->redraw();
  if (next == Next::Dropped || !address) return;
  // Remembering the address is a convenience; the join goes ahead without it.
  (void)write_file_whole(last_host_path(data_dir), typed);
  run_direct_play(lobby, std::move(game), JoinMode{*address});
}

}  // namespace

void start_join(SharedLobbyHandle lobby, InstalledGame game, std::filesystem::path data_dir, std::string typed,
                JoinSettings settings) {
  std::string host = join_target(typed).host;
  const std::uint64_t request = lobby->update([&](LobbyFields& f) {
    // Nothing to look up: the answer is known at once.
    if (host.empty()) {
      f.looking_up.reset();
      f.play_error = unresolved_address_notice(typed);
    } else {
      f.looking_up = host;
    }
    return ++f.play_request;
  });
  lobby->redraw();
  if (host.empty()) return;
  spawn_job([lobby = std::move(lobby), game = std::move(game), data_dir = std::move(data_dir),
             typed = std::move(typed), request, settings = std::move(settings)]() mutable {
    join_job(lobby, std::move(game), data_dir, typed, request, std::move(settings));
  });
}

}  // namespace kestrune
