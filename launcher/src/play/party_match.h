// The party match job: brings a match the lobby arranged up on this computer (the tunnel,
// the game in its role behind it, the play status) and tells the lobby when it has ended.
// start_party_match is called by the party-match start check on any thread; the job body
// runs on its own job thread and touches the shared lobby state only under its lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/socket_address.h"
#include "session/lobby_state.h"
#include "tunnel/tunnel.h"

namespace kestrune {

// The match job's limits and ticks; tests shorten them.
struct PartyMatchSettings {
  std::chrono::milliseconds tick{200};                // status refresh and every wait's step
  std::chrono::milliseconds host_ready_limit{180'000};  // the host's game must answer by then
  std::chrono::milliseconds join_wait_limit{240'000};   // a joiner waits this long for the host
  std::chrono::milliseconds ready_receive_timeout{100};  // one readiness attempt's receive
  std::chrono::milliseconds probe_window{5'000};      // direct probing before the relay
  // Where the tunnel's remote socket is bound: all interfaces. Tests narrow it to loopback.
  SocketAddress tunnel_bind = SocketAddress::v4(std::uint32_t{0}, 0);
  tunnel::TunnelTiming tunnel_timing;
  std::chrono::milliseconds match_end_retry{3'000};  // between match/end attempts
};

// How often match/end is sent again after the lobby gave no answer.
inline constexpr int kMatchEndRetries = 3;

// The failures the job ends with, for the player and (their messages) for the log.
Error match_failure(What what, Args args = {});


// The host's status: HostingYourParty over WaitingForPlayers with the names of the joiners
// not heard from yet (joined by ", "), or EveryoneConnected once there are none.
PlayStatus host_status(const std::vector<std::string>& waiting_for);

// True when something answers UDP on 127.0.0.1:port: one byte is sent from a fresh
// connected socket, and a reply or any outcome other than "connection refused" or
// "connection reset" within `timeout` counts as up.
bool game_port_answers(std::uint16_t port, std::chrono::milliseconds timeout);

// Which tunnel format a match uses, as the log says it: "plain tunnel", "sealed tunnel" or
// "sealed tunnel, relay only".
std::string_view tunnel_format_text(const MatchView& match);

// The job's body: runs the match to its end. It starts by clearing an earlier play error.
// Every ending (the game closed, or any failure, which is left as the play error) closes
// the tunnel, clears the match stage, marks the match as ended here (so it no longer holds
// the play panel, however long the lobby keeps listing it) and sends "match/end" with the
// start's token, again up to kMatchEndRetries times while the lobby gives no answer. A
// game that outlives its match (a failure after it started) keeps the play status of a
// direct game in its mode and is watched to its end like one.
void run_party_match(SharedLobbyHandle lobby, MatchStart start, PartyMatchSettings settings = {});

// The default match starter: run_party_match as a background job.
void start_party_match(SharedLobbyHandle lobby, MatchStart start);

// A match starter with other settings (tests).
MatchStarter party_match_starter(PartyMatchSettings settings);

}  // namespace kestrune
