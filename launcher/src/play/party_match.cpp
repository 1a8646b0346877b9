#include "play/party_match.h"

#include <array>
#include <optional>
#include <thread>
#include <utility>

#include "net/udp_socket.h"
#include "platform/jobs.h"
#include "platform/log.h"
#include "play/direct_play.h"
#include "play/game_process.h"
#include "session/session.h"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

// How a match ended when it did not end with its game.
std::unexpected<Error> failure(What what, Args args = {}) { return fail(match_failure(what, std::move(args))); }

// The game this job started, kept so that it is watched to its end whatever the job's.
struct StartedGame {
  ChildProcess child;
  DirectMode mode;
};

Result<void> start_in(const InstalledGame& game, DirectMode mode, std::optional<StartedGame>& started) {
  auto child = start_game(game, mode_arguments(mode));
  if (!child) return fail(child.error());
  started.emplace(StartedGame{std::move(*child), mode});
  return {};
}

// Everything the job writes for the panels, in one step under the lock.
void show(SharedLobby& lobby, PlayStatus status, MatchStage stage, std::optional<What> path_text = std::nullopt) {
  bool changed = lobby.update([&](LobbyFields& f) {
    bool any = !f.play || *f.play != status || f.match_stage != stage || f.match_path != path_text;
    f.play = std::move(status);
    f.match_stage = stage;
    f.match_path = std::move(path_text);
    return any;
  });
  if (changed) lobby.redraw();
}

// The match as the newest snapshot shows it, when it is still this one.
std::optional<MatchView> current_match(const SharedLobby& lobby, std::uint64_t id) {
  LobbyFields now = lobby.read();
  if (!now.lobby.game || now.lobby.game->id != id) return std::nullopt;
  return std::move(now.lobby.game);
}

const Peer* find_peer(const MatchView& match, std::uint8_t slot) {
  for (const auto& p : match.peers) {
    if (p.slot == slot) return &p;
  }
  return nullptr;
}

void hand_over_all(tunnel::Tunnel& tunnel, const MatchView& match) {
  for (const auto& p : match.peers) tunnel.hand_over_candidates(p.slot, p.candidates);
}

Result<tunnel::Tunnel> open_tunnel(const SocketAddress& relay, const MatchView& match, bool host,
                                                   std::vector<tunnel::PeerEntry> peers,
                                                   const PartyMatchSettings& s) {
  tunnel::TunnelSettings ts;
  ts.relay = relay;
  ts.match_key = match.key;
  if (match.sealed) {
    ts.sealed = tunnel::SealedSettings{match.sealed->seat_key, match.sealed->relay_only};
    for (auto& entry : peers) {
      if (const Peer* p = find_peer(match, entry.slot)) entry.pair_key = p->pair_key;
    }
  }
  ts.own_slot = match.slot;
  ts.peers = std::move(peers);
  ts.host_mode = host;
  ts.probe_window = s.probe_window;
  ts.remote_bind = s.tunnel_bind;
  ts.timing = s.tunnel_timing;
  auto t = tunnel::Tunnel::open(std::move(ts));
  if (!t) return fail(t.error().wrap(What::TunnelDidNotOpen, {}, "The tunnel did not open"));
  return std::move(*t);
}

// The host: the game first, then the tunnel in front of it, until the game ends.
Result<void> run_host(SharedLobby& lobby, const MatchStart& start, const SocketAddress& relay,
                 std::optional<tunnel::Tunnel>& tunnel, std::optional<StartedGame>& game,
                 const PartyMatchSettings& s) {
  const MatchView& match = start.match;
  show(lobby, {What::StartingYourGame, What::PartyJoinsWhenUp, {}}, MatchStage::Waiting);

  // A game that is already running when a later step fails is left to the player (the
  // launcher never ends the game itself) and watched to its end by run_party_match.
  if (auto started = start_in(start.game, HostMode{match.game_port}, game); !started) return started;
  ChildProcess& child = game->child;

  const auto ready_by = Clock::now() + s.host_ready_limit;
  for (;;) {
    if (child.has_exited()) return failure(What::GameClosedEarly);
    if (game_port_answers(match.game_port, s.ready_receive_timeout)) break;
    if (Clock::now() >= ready_by) return failure(What::GameTooSlow);
    std::this_thread::sleep_for(s.tick);
  }

  // Port 0 for every joiner: each gets a loopback port of its own, so the host's game sees
  // every joiner as a different address.
  std::vector<tunnel::PeerEntry> peers;
  for (const auto& p : match.peers) peers.push_back({p.slot, 0, SocketAddress::loopback_v4(match.game_port)});
  auto opened = open_tunnel(relay, match, true, std::move(peers), s);
  if (!opened) return fail(std::move(opened.error()));
  tunnel.emplace(std::move(*opened));

  // Peers that have left the match drop out of the detail; when the match is gone from the
  // snapshot the last view is kept, so the game plays on.
  MatchView latest = match;
  for (;;) {
    if (auto now = current_match(lobby, match.id)) latest = std::move(*now);
    hand_over_all(*tunnel, latest);
    std::vector<std::string> waiting;
    for (const auto& p : latest.peers) {
      if (!tunnel->heard_from(p.slot)) waiting.push_back(p.name);
    }
    show(lobby, host_status(waiting), MatchStage::Playing);
    if (child.has_exited()) return {};
    std::this_thread::sleep_for(s.tick);
  }
}

// A joiner: the tunnel first, then the host's candidates, a path, and the game behind it.
Result<void> run_join(SharedLobby& lobby, const MatchStart& start, const SocketAddress& relay,
                 std::optional<tunnel::Tunnel>& tunnel, std::optional<StartedGame>& game,
                 const PartyMatchSettings& s) {
  const MatchView& match = start.match;
  constexpr std::uint8_t kHostSlot = 0;
  const Peer* host_peer = find_peer(match, kHostSlot);
  const std::string host = host_peer ? host_peer->name : std::string("The host");

  auto opened = open_tunnel(relay, match, false, {{kHostSlot, match.game_port, std::nullopt}}, s);
  if (!opened) return fail(std::move(opened.error()));
  tunnel.emplace(std::move(*opened));

  const Args host_arg{{"name", host}};
  show(lobby, {What::WaitingForHost, What::HostGameStarting, host_arg}, MatchStage::Waiting);
  const auto give_up_at = Clock::now() + s.join_wait_limit;
  // Reads the match once: fails when it is gone (or replaced), otherwise hands the host's
  // candidates over and says whether there were any.
  auto check_match = [&](bool& has_candidates) -> Result<void> {
    auto now = current_match(lobby, match.id);
    if (!now) return failure(What::HostLeft, host_arg);
    const Peer* p = find_peer(*now, kHostSlot);
    // A relay-only host is never listed with candidates; in a sealed match its registration
    // at the relay says its game is up.
    has_candidates = p && (!p->candidates.empty() || (match.sealed && p->registered));
    if (p && !p->candidates.empty()) tunnel->hand_over_candidates(kHostSlot, p->candidates);
    return {};
  };
  for (;;) {
    bool has_candidates = false;
    if (auto ok = check_match(has_candidates); !ok) return ok;
    if (has_candidates) break;
    if (Clock::now() >= give_up_at) return failure(What::HostNeverUp, host_arg);
    std::this_thread::sleep_for(s.tick);
  }

  // The same limit bounds the search for a path, so a relay that never answers cannot hold
  // the job forever.
  show(lobby, {What::ConnectingTo, What::LookingForPath, host_arg}, MatchStage::Waiting);
  std::optional<tunnel::PeerPath> path;
  for (;;) {
    path = tunnel->path(kHostSlot);
    if (tunnel->registered() && path && *path != tunnel::PeerPath::Probing) break;
    bool has_candidates = false;
    if (auto ok = check_match(has_candidates); !ok) return ok;
    if (Clock::now() >= give_up_at) return failure(What::HostNeverUp, host_arg);
    std::this_thread::sleep_for(s.tick);
  }

  const What path_text = *path == tunnel::PeerPath::Direct ? What::DirectLink : What::ThroughLobby;
  show(lobby, {What::PlayingWith, path_text, host_arg}, MatchStage::Waiting, path_text);
  if (auto started = start_in(start.game, JoinMode{SocketAddress::loopback_v4(match.game_port)}, game); !started)
    return started;
  show(lobby, {What::PlayingWith, path_text, host_arg}, MatchStage::Playing, path_text);
  auto code = game->child.wait();
  if (!code) return fail(code.error());
  return {};
}

// match/end until the lobby answers: one that is lost would leave the match listed for
// every player. Any answer, even a refusal, ends the attempts; the next snapshot shows
// what the lobby made of it.
void tell_match_ended(const SharedLobby& lobby, const std::string& token, const PartyMatchSettings& s) {
  for (int retries = 0;; ++retries) {
    auto reply = lobby.client.request_without_name(endpoint::kMatchEnd, token);
    if (reply || reply.error().kind != ErrorKind::Unreachable) return;
    if (retries == kMatchEndRetries) break;
    std::this_thread::sleep_for(s.match_end_retry);
  }
  log_line("match/end did not reach the lobby");
}

}  // namespace

std::string_view tunnel_format_text(const MatchView& match) {
  if (!match.sealed) return "plain tunnel";
  return match.sealed->relay_only ? "sealed tunnel, relay only" : "sealed tunnel";
}

Error match_failure(What what, Args args) {
  // The log's words; the player's come from the window's catalog.
  const std::string name(arg_value(args, "name"));
  std::string message;
  switch (what) {
    case What::NoLobbyAddress: message = "The lobby's address could not be found"; break;
    case What::GameClosedEarly: message = "The game closed before it was ready."; break;
    case What::GameTooSlow: message = "The game took too long to start."; break;
    case What::HostLeft: message = name + " left before the game started."; break;
    case What::HostNeverUp: message = name + "'s game did not come up."; break;
    default: message = "the party match failed"; break;
  }
  return Error(what, std::move(args), std::move(message));
}

PlayStatus host_status(const std::vector<std::string>& waiting_for) {
  if (waiting_for.empty()) return {What::HostingYourParty, What::EveryoneConnected, {}};
  std::string names;
  for (std::size_t i = 0; i < waiting_for.size(); ++i) {
    if (i > 0) names += ", ";
    names += waiting_for[i];
  }
  return {What::HostingYourParty, What::WaitingForPlayers, {{"names", std::move(names)}}};
}

bool game_port_answers(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto socket = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!socket) return false;
  if (!socket->connect(SocketAddress::loopback_v4(port))) return false;
  if (!socket->set_receive_timeout(timeout)) return false;
  const std::array<std::uint8_t, 1> out{0};
  SendResult sent = socket->send(out);
  if (sent.status == IoStatus::ConnectionRefused || sent.status == IoStatus::ConnectionReset) return false;
  std::array<std::uint8_t, 1> in{};
  ReceiveResult got = socket->receive(in);
  return got.status != IoStatus::ConnectionRefused && got.status != IoStatus::ConnectionReset;
}

void run_party_match(SharedLobbyHandle lobby, MatchStart start, PartyMatchSettings settings) {
  // An error left by an earlier game would otherwise stand in for this match's progress.
  lobby->update([](LobbyFields& f) { f.play_error.reset(); });
  std::optional<tunnel::Tunnel> tunnel;
  std::optional<StartedGame> game;
  Result<void> outcome;
  log_line("party match " + std::to_string(start.match.id) + ": " + std::string(tunnel_format_text(start.match)));
  if (auto relay = lobby_relay_address(lobby->client.base_url(), start.match.udp_port); !relay) {
    outcome = failure(What::NoLobbyAddress);
  } else if (start.match.role == MatchRole::Host) {
    outcome = run_host(*lobby, start, *relay, tunnel, game, settings);
  } else {
    outcome = run_join(*lobby, start, *relay, tunnel, game, settings);
  }

  if (tunnel) tunnel->close();
  if (!outcome) log_line("party match failed: " + outcome.error().chain());
  const bool game_runs = game && !game->child.has_exited();
  lobby->update([&](LobbyFields& f) {
    if (game_runs) {
      f.play = play_status_for(game->mode);
    } else {
      f.play.reset();
    }
    f.match_stage = MatchStage::None;
    f.match_path.reset();
    f.ended_match = start.match.id;
    if (!outcome) f.play_error = outcome.error();
  });
  lobby->redraw();
  tell_match_ended(*lobby, start.token, settings);
  if (game_runs) watch_game(lobby, std::move(game->child));
}

void start_party_match(SharedLobbyHandle lobby, MatchStart start) {
  party_match_starter(PartyMatchSettings{})(std::move(lobby), std::move(start));
}

MatchStarter party_match_starter(PartyMatchSettings settings) {
  return [settings](SharedLobbyHandle lobby, MatchStart start) {
    spawn_job([lobby = std::move(lobby), start = std::move(start), settings]() mutable {
      run_party_match(std::move(lobby), std::move(start), settings);
    });
  };
}

}  // namespace kestrune
