// The play status in the shared lobby state, and direct play: the game run alone, as host
// of a direct game, or joining a typed address. The play_* starters are called on the GUI
// thread (they set the status, then start the job); run_direct_play is the job's body.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "play/address.h"
#include "play/game_process.h"
#include "session/lobby_state.h"

namespace kestrune {

// Sets the play status under the lock; equal title and detail change nothing. Asks for a
// redraw when something changed, and returns whether it did.
bool set_play_status(SharedLobby& lobby, PlayStatus status);
// Title and detail become none.
void clear_play_status(SharedLobby& lobby);
// A play error stays until this is called (by the interface).
void clear_play_error(SharedLobby& lobby);

// PlayingSolo / GameRunning, Hosting / FriendsJoinOnPort (port), Playing / Joined
// (address): "Playing solo" / "The game is running" and so on in English.
PlayStatus play_status_for(const DirectMode& mode);

// Waits without a time limit for a game the launcher started, then clears the play status
// so the play buttons return (a failed wait is left as the play error), and runs the
// party-match start check: a match that arrived while the game ran starts now. Every game
// the launcher starts ends here, so none is left unreaped. Job thread.
void watch_game(const SharedLobbyHandle& lobby, ChildProcess game);

// The job's body: starts the game and watches it. A failed start sets the play error to
// the error (the player sees it with its causes) and clears the play status. The exit code is not used.
void run_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode);

// Sets the play status for `mode`, then runs run_direct_play as a background job. A JOIN
// lookup still running is superseded: its answer will be dropped.
void start_direct_play(SharedLobbyHandle lobby, InstalledGame game, DirectMode mode);

// SOLO, and PLAY while signed out.
void play_solo(SharedLobbyHandle lobby, InstalledGame game);
// HOST: always on the default game port.
void play_host(SharedLobbyHandle lobby, InstalledGame game);

// How JOIN looks a name up; tests shorten the limit and bring their own resolver.
struct JoinSettings {
  std::chrono::milliseconds lookup_limit{10'000};
  JoinResolver resolver = resolve;
};

// JOIN with the typed text, on the GUI thread: supersedes any lookup still running, sets
// the looking-up name (the host part of the text) and starts the join job, so the window
// never waits for a name server. The job looks the text up within the settings' limit and
// drops its answer when a newer SOLO, HOST or JOIN came meanwhile, or a game already runs.
// Otherwise, when the text does not resolve, the play error becomes the notice and nothing
// else changes; when it does, last_host.txt in `data_dir` gets the text as typed (a
// failure to write is ignored), the status becomes Playing / Joined (address) and the
// job goes on as the direct play job.
void start_join(SharedLobbyHandle lobby, InstalledGame game, std::filesystem::path data_dir, std::string typed,
                JoinSettings settings = {});

// The file holding the last address that resolved.
std::filesystem::path last_host_path(const std::filesystem::path& data_dir);

}  // namespace kestrune
