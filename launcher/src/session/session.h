// The lobby session: sign-in and account creation, begin session, forget sign-in, sign-out,
// the polling job, the friend and party requests and the party-match start check.
// Starters are called on the GUI thread and return at once; the work runs in jobs
// (spawn_job) that touch the shared lobby state only under its lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/jobs.h"
#include "session/lobby_client.h"
#include "session/lobby_state.h"
#include "session/records.h"

namespace kestrune {

// Lobby endpoints of the friend and party actions.
namespace endpoint {
inline constexpr std::string_view kFriendsRequest = "friends/request";
inline constexpr std::string_view kFriendsAccept = "friends/accept";
inline constexpr std::string_view kFriendsRemove = "friends/remove";
inline constexpr std::string_view kPartyInvite = "party/invite";
inline constexpr std::string_view kPartyJoin = "party/join";
inline constexpr std::string_view kPartyDecline = "party/decline";
inline constexpr std::string_view kPartyLeave = "party/leave";
inline constexpr std::string_view kPartyStart = "party/start";
inline constexpr std::string_view kMatchEnd = "match/end";
inline constexpr std::string_view kLogout = "logout";
}  // namespace endpoint

// The shared lobby state with its client (base URL and settings), redraw handle, data
// directory and match starter (none: no party match is started); signed out, reachable.
SharedLobbyHandle make_shared_lobby(std::string base_url, Redraw redraw, std::filesystem::path data_dir,
                                    LobbySettings settings = {}, MatchStarter match_starter = {});

// Start-up: when data_dir/account.json holds an Account, begins a session with it (no
// request first) and returns true; otherwise stays signed out, silently.
bool resume_remembered_sign_in(const SharedLobbyHandle& lobby);

// SIGN IN / CREATE ACCOUNT. Trims the name, keeps the password as typed, sets the
// signing-in flag, clears the error text and starts the sign-in job. On success the job
// writes account.json and begins the session; on failure the error text is set (a 401 is
// shown as "The lobby could not be reached."). The panel calls it only while the flag is
// clear and with a non-empty trimmed name and password.
void start_sign_in(const SharedLobbyHandle& lobby, std::string_view name, std::string_view password, bool create);

// Stores the session and an empty snapshot, clears the error text, raises the poll
// generation and starts the polling job for it. Any thread.
void begin_session(const SharedLobbyHandle& lobby, Session session);

// Deletes account.json, drops the session, raises the poll generation (the polling job
// ends) and resets the snapshot; the error text stays. Any thread.
void forget_sign_in(const SharedLobbyHandle& lobby);

// SIGN OUT: forgets the sign-in at once and tells the lobby "logout" in a job whose
// outcome is ignored. Nothing happens when signed out.
void sign_out(const SharedLobbyHandle& lobby);

// A friend or party action that names a player (endpoint::kFriendsRequest and the like):
// trims the name, clears the error text and starts the request job. Without a session it
// does nothing.
void start_name_request(const SharedLobbyHandle& lobby, std::string_view endpoint, std::string_view name);

// An action without a name (endpoint::kPartyLeave, kPartyStart, kMatchEnd): as above, with
// the body null.
void start_plain_request(const SharedLobbyHandle& lobby, std::string_view endpoint);

// Applies a failed lobby call to the shared state: 401 (ErrorKind::Unauthorized) forgets
// the sign-in, a refusal sets its text as the error text, anything else "The lobby could
// not be reached."; then asks for a redraw. Any thread.
void report_lobby_error(const SharedLobbyHandle& lobby, const Error& error);

// Starts the party match job (through the state's match starter) when signed in, the
// installed game is known, the snapshot carries a match whose id was not started yet and
// no launcher-started game runs. At most one job per match id; a JOIN lookup still running
// is superseded. Any thread; called by the polling job after each snapshot, by the frame
// update when the game becomes ready, and when a game the launcher started has ended.
void run_party_match_check(const SharedLobbyHandle& lobby);

}  // namespace kestrune
