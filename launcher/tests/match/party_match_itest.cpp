// Party matches end to end: two launcher cores in one process (each its own shared lobby
// state, data directory and sign-in), the dev lobby or a scripted lobby with the dev
// lobby's relay, real tunnels on loopback, and the stand-in game behind them.
#include "play/party_match.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/player_words.h"
#include "support/play_fixture.h"
#include "support/scratch_dir.h"
#include "support/test_lobby.h"
#include "net/udp_socket.h"
#include "platform/log.h"
#include "relay.h"
#include "server.h"
#include "session/session.h"

using namespace kestrune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;

namespace {


LobbySettings fast_client() {
  LobbySettings s;
  s.connect_timeout = 2000ms;
  s.action_timeout = 5000ms;
  s.poll_retry = 100ms;
  return s;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A game directory whose "game" is a small script: it records its arguments and runs
// `body` ($DEMO is the stand-in game, "$@" the launcher's arguments) with its output in
// game.log.
InstalledGame make_game(const fs::path& dir, const std::string& body) {
  fs::create_directories(dir);
  const fs::path script = dir / "game.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "DEMO='" << KESTRUNE_BIN_DIR << "/kestrune-demo-game'\n"
                        << "echo \"$@\" > args.txt\n"
                        << body << "\n";
  ::chmod(script.c_str(), 0755);
  return InstalledGame{script, dir, "1.0.0"};
}

// The stand-in game in its role, ending after `seconds`.
InstalledGame demo_game(const fs::path& dir, double seconds) {
  return make_game(dir, "exec \"$DEMO\" \"$@\" --exit-after " + std::to_string(seconds) + " > game.log 2>&1");
}

// The stand-in game in its role until the test creates "stop" in its directory (at most
// 30 s), so a test need not guess how long the other side takes.
InstalledGame stoppable_game(const fs::path& dir) {
  return make_game(dir,
                   "\"$DEMO\" \"$@\" --exit-after 30 > game.log 2>&1 &\n"
                   "pid=$!\n"
                   "while [ ! -e stop ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done\n"
                   "kill $pid 2>/dev/null\n"
                   "wait $pid 2>/dev/null");
}
void stop_game(const fs::path& dir) { std::ofstream(dir / "stop") << "stop\n"; }

// What one launcher core showed, in order: every change of the play fields, read at each
// redraw request (jobs ask for one after each change).
struct Seen {
  std::optional<test::Shown> play;
  std::optional<std::string> error;
  MatchStage stage = MatchStage::None;
  std::optional<std::string> path;
  bool operator==(const Seen&) const = default;
};

class Recorder {
 public:
  void attach(const SharedLobbyHandle& lobby) {
    std::lock_guard lock(mutex_);
    lobby_ = lobby;
  }
  void record() {
    SharedLobbyHandle lobby;
    {
      std::lock_guard lock(mutex_);
      lobby = lobby_.lock();
    }
    if (!lobby) return;
    const LobbyFields f = lobby->read();
    Seen now{test::shown(f.play), test::told(f.play_error), f.match_stage,
             f.match_path ? std::optional<std::string>(text::words(*f.match_path, {})) : std::nullopt};
    std::lock_guard lock(mutex_);
    if (history_.empty() || !(history_.back() == now)) history_.push_back(std::move(now));
  }
  std::vector<Seen> history() const {
    std::lock_guard lock(mutex_);
    return history_;
  }
  bool showed(std::string_view title, std::string_view detail) const {
    for (const auto& s : history()) {
      if (s.play && s.play->title == title && s.play->detail == detail) return true;
    }
    return false;
  }
  bool reached(MatchStage stage) const {
    for (const auto& s : history()) {
      if (s.stage == stage) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<SharedLobby> lobby_;
  std::vector<Seen> history_;
};

// One launcher core: its shared lobby state with a data directory of its own.
struct Launcher {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  test::ScratchDir data{"kestrune-match"};
  SharedLobbyHandle lobby;

  // The match starter runs the real job with `settings` unless the test gives its own.
  explicit Launcher(const std::string& base_url, PartyMatchSettings settings = test::fast_party_match(),
                    MatchStarter match_starter = {}) {
    auto r = recorder;
    if (!match_starter) match_starter = party_match_starter(settings);
    lobby = make_shared_lobby(base_url, Redraw([r] { r->record(); }), data.path(), fast_client(),
                              std::move(match_starter));
    recorder->attach(lobby);
  }
  fs::path game_dir() const { return data.path() / "game"; }
  void install(InstalledGame game) {
    lobby->update([&](LobbyFields& f) { f.installed_game = std::move(game); });
  }
  LobbyFields fields() const {
    return lobby->read();
  }
  bool ended() const {
    auto f = fields();
    return f.started_match && !f.play && f.match_stage == MatchStage::None;
  }
};

std::string game_log(const Launcher& l) { return read_text(l.game_dir() / "game.log"); }
std::string game_args(const Launcher& l) { return read_text(l.game_dir() / "args.txt"); }

bool has_round_trip(const std::string& log) { return log.find("round trip") != std::string::npos; }

// ---------------------------------------------------------------------------------------
// With the dev lobby: sign-in, friends, party and party/start over HTTP, polling, the
// start check, the relay's candidates, and match/end.

struct DevLobbyParty {
  std::unique_ptr<devlobby::DevLobby> server;
  test::JobTracker jobs;  // declared after the server: its threads are joined first
  std::unique_ptr<Launcher> ada, brook;
  Session ada_session, brook_session;

  // `rules` picks the tunnel format of the lobby's matches (sealed unless told otherwise).
  explicit DevLobbyParty(devlobby::RulesSettings rules = {}) {
    devlobby::ServerSettings s;
    s.host = "127.0.0.1";
    s.port = 0;
    s.hold = 2s;
    s.lobby = rules;
    s.lobby.password_iterations = 1000;
    auto started = devlobby::DevLobby::start(s);
    if (!started) throw std::runtime_error(started.error().chain());
    server = std::move(*started);
    ada = std::make_unique<Launcher>(server->lobby_url());
    brook = std::make_unique<Launcher>(server->lobby_url());
    ada_session = account(*ada, "ada");
    brook_session = account(*brook, "brook");
  }

  ~DevLobbyParty() {
    // A failed test leaves no game waiting for its stop.
    stop_game(ada->game_dir());
    stop_game(brook->game_dir());
    // The polling jobs end once their generation moves on and their held poll returns.
    if (ada) forget_sign_in(ada->lobby);
    if (brook) forget_sign_in(brook->lobby);
    server->stop();
    jobs.join_all();
  }

  Session account(Launcher& l, const std::string& name) {
    auto session = l.lobby->client.create_account(name, "secret-word");
    if (!session) throw std::runtime_error("account " + name);
    return *session;
  }

  void act(const Launcher& l, const Session& s, std::string_view endpoint, const std::string& name) {
    auto r = name.empty() ? l.lobby->client.request_without_name(endpoint, s.token)
                          : l.lobby->client.request_with_name(endpoint, s.token, name);
    ASSERT_TRUE(r.has_value()) << endpoint << " " << name;
  }

  // Friends, a party of two led by ada, both signed in and polling; then ada starts.
  void form_party_and_start() {
    act(*ada, ada_session, endpoint::kFriendsRequest, "brook");
    act(*brook, brook_session, endpoint::kFriendsRequest, "ada");
    act(*ada, ada_session, endpoint::kPartyInvite, "brook");
    act(*brook, brook_session, endpoint::kPartyJoin, "ada");
    begin_session(ada->lobby, ada_session);
    begin_session(brook->lobby, brook_session);
    act(*ada, ada_session, endpoint::kPartyStart, "");
  }

  // The match in the dev lobby's current view of a player (no poll counted).
  std::optional<MatchView> match_of(const Session& s) {
    auto body = server->lobby().state(s.token);
    if (!body) return std::nullopt;
    auto snap = decode_snapshot(*body);
    if (!snap) return std::nullopt;
    return snap->game;
  }
};

// The launcher's log for one test, in a scratch folder: which tunnel format a match used.
struct LogCapture {
  test::ScratchDir dir{"kestrune-match-log"};
  LogCapture() { log_to_file(dir.path() / "launcher.log"); }
  ~LogCapture() { stop_log_file(); }
  std::string text() const { return read_text(dir.path() / "launcher.log"); }
  bool says(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }
};

void play_on_the_direct_path(bool plain) {
  devlobby::RulesSettings rules;
  rules.plain_tunnel = plain;
  LogCapture log;
  DevLobbyParty p(rules);
  // The joiner's game ends first, so its match/end shows as its seat leaving the match
  // while the host still plays; the host's own match/end then ends the match.
  p.ada->install(stoppable_game(p.ada->game_dir()));
  p.brook->install(demo_game(p.brook->game_dir(), 2));
  p.brook->lobby->update([](LobbyFields& f) { f.play_error = Error(What::GameDidNotStart, {}, "The game did not start"); });  // from an earlier game
  p.form_party_and_start();

  ASSERT_TRUE(eventually([&] { return has_round_trip(game_log(*p.brook)); }, 20s))
      << "brook's game never got an answer from ada's; log: " << game_log(*p.brook);

  auto host_match = p.ada->fields().lobby.game;
  auto join_match = p.brook->fields().lobby.game;
  ASSERT_TRUE(host_match && join_match);
  EXPECT_EQ(host_match->role, MatchRole::Host);
  EXPECT_EQ(join_match->role, MatchRole::Join);
  EXPECT_NE(host_match->game_port, join_match->game_port) << "one machine needs a game port per seat";
  EXPECT_EQ(game_args(*p.ada), "--host " + std::to_string(host_match->game_port) + "\n");
  EXPECT_EQ(game_args(*p.brook), "--join 127.0.0.1:" + std::to_string(join_match->game_port) + "\n");
  EXPECT_NE(game_log(*p.brook).find("to 127.0.0.1:" + std::to_string(join_match->game_port)), std::string::npos)
      << "the joiner's game talks to its own tunnel, not to the host's game";
  const std::string format = plain ? "plain tunnel" : "sealed tunnel";
  EXPECT_TRUE(log.says("party match " + std::to_string(host_match->id) + ": " + format)) << log.text();
  EXPECT_EQ(log.text().find(plain ? "sealed" : "plain"), std::string::npos) << "one format per match: " << log.text();
  EXPECT_EQ(host_match->sealed.has_value(), !plain);
  EXPECT_EQ(join_match->sealed.has_value(), !plain);
  if (!plain) {
    EXPECT_NE(host_match->sealed->seat_key, join_match->sealed->seat_key);
    ASSERT_EQ(host_match->peers.size(), 1u);
    ASSERT_EQ(join_match->peers.size(), 1u);
    EXPECT_EQ(host_match->peers[0].pair_key, join_match->peers[0].pair_key) << "the pair shares its key";
    EXPECT_EQ(host_match->key, 0u) << "no key in clear";
  }

  EXPECT_FALSE(p.brook->fields().play_error) << "a new match is a new start";
  EXPECT_TRUE(p.brook->recorder->showed("Waiting for ada", "Their game is starting"));
  EXPECT_TRUE(p.brook->recorder->showed("Connecting to ada", "Looking for the best path"));
  EXPECT_TRUE(p.brook->recorder->showed("Playing with ada", "direct link"));
  EXPECT_TRUE(p.ada->recorder->showed("Starting your game", "Your party joins when it is up"));
  EXPECT_TRUE(p.ada->recorder->showed("Hosting your party", "Waiting for brook"));
  EXPECT_TRUE(eventually([&] { return p.ada->recorder->showed("Hosting your party", "Everyone is connected"); }));
  EXPECT_TRUE(p.brook->recorder->reached(MatchStage::Waiting));
  EXPECT_TRUE(p.brook->recorder->reached(MatchStage::Playing));
  EXPECT_TRUE(p.ada->recorder->reached(MatchStage::Playing));
  EXPECT_EQ(p.brook->fields().match_path, What::DirectLink);

  // brook's game ends: brook's launcher ends its seat while ada still hosts.
  ASSERT_TRUE(eventually([&] { return p.brook->ended(); }, 15s));
  ASSERT_TRUE(eventually([&] {
    auto m = p.match_of(p.ada_session);
    return m && m->peers.empty();
  }, 10s)) << "brook's match/end did not reach the lobby";
  EXPECT_TRUE(p.ada->fields().play.has_value()) << "ada's game still runs";

  stop_game(p.ada->game_dir());
  ASSERT_TRUE(eventually([&] { return p.ada->ended(); }, 20s));
  EXPECT_TRUE(eventually([&] { return !p.match_of(p.ada_session) && !p.match_of(p.brook_session); }, 10s))
      << "ada's match/end did not end the match";
  for (const Launcher* l : {p.ada.get(), p.brook.get()}) {
    auto f = l->fields();
    EXPECT_FALSE(f.play_error) << f.play_error->chain();
    EXPECT_FALSE(f.match_path);
  }
}

TEST(PartyMatchEndToEnd, TwoLaunchersPlayThroughTheSealedTunnelOnTheDirectPathAndBothEndTheMatch) {
  play_on_the_direct_path(/*plain=*/false);
}

TEST(PartyMatchEndToEnd, AMatchOfTodaysPlainFormatPlaysAsBefore) { play_on_the_direct_path(/*plain=*/true); }

TEST(PartyMatchEndToEnd, RelayOnlyPlayersMeetThroughTheRelayAndNeitherAddressIsPublished) {
  devlobby::RulesSettings rules;
  rules.relay_only_everyone = true;
  LogCapture log;
  DevLobbyParty p(rules);
  p.ada->install(stoppable_game(p.ada->game_dir()));
  p.brook->install(demo_game(p.brook->game_dir(), 2));
  p.form_party_and_start();

  ASSERT_TRUE(eventually([&] { return has_round_trip(game_log(*p.brook)); }, 20s))
      << "no answer through the relay; brook's log: " << game_log(*p.brook);
  EXPECT_TRUE(p.brook->recorder->showed("Playing with ada", "through the lobby"));
  EXPECT_FALSE(p.brook->recorder->showed("Playing with ada", "direct link"));
  EXPECT_TRUE(eventually([&] { return p.ada->recorder->showed("Hosting your party", "Everyone is connected"); }));
  for (const Session* s : {&p.ada_session, &p.brook_session}) {
    auto m = p.match_of(*s);
    ASSERT_TRUE(m && m->sealed);
    EXPECT_TRUE(m->sealed->relay_only);
    for (const auto& peer : m->peers) {
      EXPECT_TRUE(peer.registered) << peer.name;
      EXPECT_TRUE(peer.candidates.empty()) << peer.name << "'s address was handed out";
    }
  }
  EXPECT_TRUE(log.says("party match " + std::to_string(p.match_of(p.ada_session)->id) + ": sealed tunnel, relay only"))
      << log.text();
  ASSERT_TRUE(eventually([&] { return p.brook->ended(); }, 15s));
  stop_game(p.ada->game_dir());
  ASSERT_TRUE(eventually([&] { return p.ada->ended(); }, 20s));
  EXPECT_FALSE(p.ada->fields().play_error);
  EXPECT_FALSE(p.brook->fields().play_error);
}

// ---------------------------------------------------------------------------------------
// A scripted lobby: the test writes each launcher's snapshot itself and publishes the
// candidates it likes, the dev lobby's relay carries the traffic, and a small HTTP server
// records match/end.

struct FreePort {
  static std::uint16_t take() {
    auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
    return s ? s->local_address()->port() : 0;
  }
};

// A bound UDP socket that reads nothing: candidates that never answer.
struct DeadEnd {
  UdpSocket socket = *UdpSocket::bind(SocketAddress::loopback_v4(0));
  SocketAddress address() const { return *socket.local_address(); }
};

struct ScriptedMatch {
  test::TestLobby http;
  test::JobTracker jobs;
  std::unique_ptr<devlobby::Relay> relay;
  std::unique_ptr<Launcher> host, joiner;
  DeadEnd dead_host, dead_joiner;
  std::vector<devlobby::SeatPorts> seats;
  static constexpr std::uint64_t kId = 41;
  static constexpr std::uint64_t kKey = 0x0123456789abcdefULL;

  const bool sealed;
  std::vector<tunnel::SecretKey> seat_keys;
  tunnel::SecretKey pair_key = tunnel::SecretKey::random();

  explicit ScriptedMatch(bool sealed_format = false) : sealed(sealed_format) {
    if (sealed) seat_keys = {tunnel::SecretKey::random(), tunnel::SecretKey::random()};
    http.on("POST", "/api/match/end", [](const test::SeenRequest&, httplib::Response& res) { test::reply(res, 200, "{}"); });
    host = std::make_unique<Launcher>(http.url());
    joiner = std::make_unique<Launcher>(http.url());
    // The lobby publishes candidates that never answer once each seat has registered,
    // so only the relay can carry the match.
    auto started = devlobby::Relay::start(devlobby::RelaySettings{"127.0.0.1", 0},
                                          [this](std::uint64_t, std::uint8_t slot, std::vector<SocketAddress>) {
                                            Launcher& other = slot == 0 ? *joiner : *host;
                                            SocketAddress dead = slot == 0 ? dead_host.address() : dead_joiner.address();
                                            other.lobby->update([&](LobbyFields& f) {
                                              if (!f.lobby.game) return;
                                              for (auto& peer : f.lobby.game->peers) {
                                                if (peer.slot == slot) peer.candidates = {dead};
                                              }
                                            });
                                          });
    if (!started) throw std::runtime_error(started.error().chain());
    relay = std::move(*started);
    auto opened = relay->open_match(kId, sealed ? 0 : kKey, 2, seat_keys);
    if (!opened) throw std::runtime_error(opened.error().chain());
    seats = *opened;
  }
  ~ScriptedMatch() {
    stop_game(host->game_dir());
    stop_game(joiner->game_dir());
    jobs.join_all();
    relay->stop();
  }

  MatchView view(MatchRole role, std::uint8_t slot, Peer peer, devlobby::SeatPorts ports) const {
    MatchView m;
    m.id = kId;
    m.role = role;
    m.key = sealed ? 0 : kKey;
    if (sealed) {
      m.sealed = SealedMatch{seat_keys[slot], false};
      peer.pair_key = pair_key;
    }
    m.slot = slot;
    m.peers = {std::move(peer)};
    m.udp_port = ports.udp_port;
    m.game_port = ports.game_port;
    return m;
  }

  // What the next snapshot would carry; then the start check, as after a poll.
  void deliver() {
    auto sign = [](Launcher& l, std::string name, std::string token, MatchView m) {
      l.lobby->update([&](LobbyFields& f) {
        f.session = Session{name, token};
        f.lobby.name = name;
        f.lobby.game = std::move(m);
      });
    };
    sign(*host, "ada", "token-ada", view(MatchRole::Host, 0, Peer{1, "brook", {}}, seats[0]));
    sign(*joiner, "brook", "token-brook", view(MatchRole::Join, 1, Peer{0, "ada", {}}, seats[1]));
    run_party_match_check(host->lobby);
    run_party_match_check(joiner->lobby);
  }

  std::vector<std::string> match_end_tokens() const {
    std::vector<std::string> out;
    for (const auto& r : http.requests("/api/match/end")) out.push_back(r.authorization);
    std::sort(out.begin(), out.end());
    return out;
  }
};

void play_through_the_relay(bool sealed) {
  LogCapture log;
  ScriptedMatch m(sealed);
  m.host->install(stoppable_game(m.host->game_dir()));
  m.joiner->install(demo_game(m.joiner->game_dir(), 2));
  m.deliver();

  ASSERT_TRUE(eventually([&] { return has_round_trip(game_log(*m.joiner)); }, 20s))
      << "no answer through the relay; joiner log: " << game_log(*m.joiner);
  EXPECT_TRUE(m.joiner->recorder->showed("Playing with ada", "through the lobby"));
  EXPECT_FALSE(m.joiner->recorder->showed("Playing with ada", "direct link"));
  EXPECT_EQ(m.joiner->fields().match_path, What::ThroughLobby);
  EXPECT_TRUE(eventually([&] { return m.host->recorder->showed("Hosting your party", "Everyone is connected"); }))
      << "relayed data counts as hearing from the joiner";

  ASSERT_TRUE(eventually([&] { return m.joiner->ended(); }, 20s));
  stop_game(m.host->game_dir());
  ASSERT_TRUE(eventually([&] { return m.host->ended(); }, 20s));
  EXPECT_TRUE(eventually([&] { return m.match_end_tokens().size() == 2; }));
  EXPECT_EQ(m.match_end_tokens(), (std::vector<std::string>{"Bearer token-ada", "Bearer token-brook"}));
  EXPECT_FALSE(m.host->fields().play_error);
  EXPECT_FALSE(m.joiner->fields().play_error);
  EXPECT_TRUE(log.says("party match " + std::to_string(ScriptedMatch::kId) + ": " +
                       (sealed ? "sealed tunnel" : "plain tunnel")))
      << log.text();
}

TEST(PartyMatchEndToEnd, WithoutADirectPathTheJoinerPlaysThroughTheLobbysRelay) { play_through_the_relay(false); }

TEST(PartyMatchEndToEnd, WithoutADirectPathTheSealedTunnelPlaysThroughTheLobbysRelay) { play_through_the_relay(true); }

// ---------------------------------------------------------------------------------------
// Failures: each ends with its play error, no play status, no match stage, and match/end.

struct Solo {
  test::TestLobby http;
  DeadEnd silent_relay;  // a relay that never answers
  std::unique_ptr<Launcher> launcher;

  explicit Solo(std::optional<std::string> base = std::nullopt, MatchStarter match_starter = {}) {
    http.on("POST", "/api/match/end", [](const test::SeenRequest&, httplib::Response& res) { test::reply(res, 200, "{}"); });
    launcher = std::make_unique<Launcher>(base.value_or(http.url()), test::fast_party_match(), std::move(match_starter));
    launcher->lobby->update([](LobbyFields& f) { f.session = Session{"brook", "token-brook"}; });
  }

  MatchStart start(MatchRole role, InstalledGame game, std::vector<Peer> peers) {
    MatchView m;
    m.id = 7;
    m.role = role;
    m.key = 99;
    m.slot = role == MatchRole::Host ? 0 : 1;
    m.peers = std::move(peers);
    m.udp_port = silent_relay.address().port();
    m.game_port = FreePort::take();
    launcher->lobby->update([&](LobbyFields& f) {
      f.lobby.game = m;
      f.started_match = m.id;
    });
    return MatchStart{"token-brook", m, std::move(game)};
  }
};

void expect_failed_and_ended(Solo& s, const std::string& error, bool match_end_reaches_lobby = true) {
  auto f = s.launcher->fields();
  ASSERT_TRUE(f.play_error);
  EXPECT_EQ(text::told(*f.play_error), error);
  EXPECT_FALSE(f.play);
  EXPECT_EQ(f.match_stage, MatchStage::None);
  EXPECT_FALSE(f.match_path);
  if (match_end_reaches_lobby) {
    auto ends = s.http.requests("/api/match/end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].authorization, "Bearer token-brook");
  }
}

TEST(PartyMatchFailure, AHostGameThatEndsBeforeItIsReady) {
  Solo s;
  auto settings = test::fast_party_match();
  settings.host_ready_limit = 600ms;
  run_party_match(s.launcher->lobby,
                  s.start(MatchRole::Host, make_game(s.launcher->game_dir(), "exit 0"), {Peer{1, "cato", {}}}),
                  settings);
  expect_failed_and_ended(s, std::string("The game closed before it was ready."));
  EXPECT_TRUE(s.launcher->recorder->showed("Starting your game", "Your party joins when it is up"));
  EXPECT_TRUE(s.launcher->recorder->reached(MatchStage::Waiting));
}

// The state of a process as /proc shows it: 'Z' for a zombie; nothing once it is reaped.
std::optional<char> process_state(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// The match gives up on a host game that never answers, but the game runs on: it holds
// the play panel as a direct game does until it ends, and then it is reaped.
TEST(PartyMatchFailure, AHostGameThatOutlivesItsMatchIsWatchedToItsEnd) {
  // Match jobs this launcher would start later are only counted.
  std::atomic<int> starts{0};
  Solo s(std::nullopt, [&](SharedLobbyHandle, MatchStart) { ++starts; });
  auto settings = test::fast_party_match();
  settings.host_ready_limit = 600ms;
  const fs::path dir = s.launcher->game_dir();
  // Runs, listening nowhere, until the test creates "stop".
  auto game = make_game(dir, "echo $$ > pid.txt\nwhile [ ! -e stop ]; do sleep 0.05; done");
  auto start = s.start(MatchRole::Host, game, {Peer{1, "cato", {}}});
  const std::uint16_t port = start.match.game_port;
  std::atomic<bool> returned{false};
  std::thread job([&] {
    run_party_match(s.launcher->lobby, start, settings);
    returned = true;
  });
  // A failed assertion still ends the game and the job.
  struct Ender {
    std::thread& job;
    fs::path dir;
    ~Ender() {
      stop_game(dir);
      if (job.joinable()) job.join();
    }
  } ender{job, dir};

  ASSERT_TRUE(eventually([&] { return s.launcher->fields().ended_match == start.match.id; }, 10s));
  auto f = s.launcher->fields();
  EXPECT_EQ(test::shown(f.play), (test::Shown{"Hosting", "Friends join your address on port " + std::to_string(port)}));
  EXPECT_EQ(test::told(f.play_error), std::string("The game took too long to start."));
  EXPECT_EQ(f.match_stage, MatchStage::None);
  EXPECT_TRUE(eventually([&] { return s.http.count("/api/match/end") == 1; }));
  const std::string pid = read_text(dir / "pid.txt");
  ASSERT_FALSE(pid.empty());
  const std::string pid_digits = pid.substr(0, pid.find('\n'));
  auto running = process_state(pid_digits);
  ASSERT_TRUE(running.has_value());
  EXPECT_NE(*running, 'Z') << "the game still runs";
  EXPECT_FALSE(returned.load()) << "the job waits for the game";

  // A new match listed meanwhile starts nothing while the game runs.
  s.launcher->lobby->update([&](LobbyFields& x) {
    x.installed_game = game;
    x.lobby.game->id = 8;
  });
  run_party_match_check(s.launcher->lobby);
  EXPECT_EQ(starts.load(), 0);

  stop_game(dir);
  job.join();
  f = s.launcher->fields();
  EXPECT_FALSE(f.play) << "the game's end clears the status";
  EXPECT_EQ(test::told(f.play_error), std::string("The game took too long to start.")) << "the match's failure stays for the player";
  EXPECT_FALSE(process_state(pid_digits).has_value()) << "the game was left a zombie";
  EXPECT_EQ(starts.load(), 1) << "the match that arrived while the game ran starts at its end";
}

TEST(PartyMatchEnd, MatchEndIsSentAgainUntilTheLobbyAnswers) {
  struct Case {
    const char* what;
    std::vector<int> statuses;  // per attempt; 503 comes with an HTML body (no answer)
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"answered at once", {200}, 1},
      {"answered at the third attempt", {503, 503, 200}, 3},
      {"a refusal is an answer", {403}, 1},
      {"never answered", {503, 503, 503, 503, 503, 503}, 1 + kMatchEndRetries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Solo s;
    s.http.on("POST", "/api/match/end", [&](const test::SeenRequest& r, httplib::Response& res) {
      int status = c.statuses[std::min(r.index, c.statuses.size() - 1)];
      if (status == 503) return test::reply(res, 503, "<html>busy</html>", "text/html");
      if (status == 403) return test::reply(res, 403, R"({"error":"No such match."})");
      test::reply(res, status, "{}");
    });
    auto settings = test::fast_party_match();
    settings.match_end_retry = 150ms;
    run_party_match(s.launcher->lobby,
                    s.start(MatchRole::Host, make_game(s.launcher->game_dir(), "exit 0"), {Peer{1, "cato", {}}}),
                    settings);
    auto ends = s.http.requests("/api/match/end");
    ASSERT_EQ(ends.size(), c.attempts);
    for (std::size_t i = 1; i < ends.size(); ++i) {
      EXPECT_GE(ends[i].at - ends[i - 1].at, settings.match_end_retry - 20ms) << i;
      EXPECT_EQ(ends[i].authorization, "Bearer token-brook");
    }
  }
}

TEST(PartyMatchFailure, AHostGameThatCannotStartIsReportedWithTheSystemsReason) {
  Solo s;
  InstalledGame missing{s.launcher->game_dir() / "no-such-game", s.launcher->data.path(), "1"};
  run_party_match(s.launcher->lobby, s.start(MatchRole::Host, missing, {}), test::fast_party_match());
  auto f = s.launcher->fields();
  ASSERT_TRUE(f.play_error);
  EXPECT_TRUE(text::told(*f.play_error).starts_with("The game did not start: ")) << f.play_error->chain();
  EXPECT_EQ(s.http.count("/api/match/end"), 1u);
}

TEST(PartyMatchFailure, AJoinerWhoseHostNeverPublishesCandidatesGivesUp) {
  Solo s;
  auto settings = test::fast_party_match();
  settings.join_wait_limit = 600ms;
  const auto begun = std::chrono::steady_clock::now();
  run_party_match(s.launcher->lobby,
                  s.start(MatchRole::Join, demo_game(s.launcher->game_dir(), 1), {Peer{0, "ada", {}}}), settings);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 600ms);
  expect_failed_and_ended(s, "ada's game did not come up.");
  EXPECT_TRUE(s.launcher->recorder->showed("Waiting for ada", "Their game is starting"));
  EXPECT_FALSE(fs::exists(s.launcher->game_dir() / "args.txt")) << "the joiner's game is not started";
}

TEST(PartyMatchFailure, AJoinerWhoseMatchIsGoneSaysTheHostLeft) {
  struct Case {
    const char* what;
    std::function<void(LobbyFields&)> change;
  };
  const std::vector<Case> cases = {
      {"no match", [](LobbyFields& f) { f.lobby.game.reset(); }},
      {"another match", [](LobbyFields& f) { f.lobby.game->id += 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Solo s;
    auto start = s.start(MatchRole::Join, demo_game(s.launcher->game_dir(), 1), {Peer{0, "ada", {}}});
    std::thread job([&] { run_party_match(s.launcher->lobby, start, test::fast_party_match()); });
    EXPECT_TRUE(eventually([&] { return s.launcher->recorder->showed("Waiting for ada", "Their game is starting"); }));
    s.launcher->lobby->update(c.change);
    job.join();
    expect_failed_and_ended(s, "ada left before the game started.");
  }
}

TEST(PartyMatchFailure, AJoinerWhoseRelayNeverAnswersDoesNotWaitForever) {
  Solo s;
  DeadEnd host_candidate;
  auto settings = test::fast_party_match();
  settings.join_wait_limit = 1000ms;
  settings.probe_window = 200ms;
  run_party_match(s.launcher->lobby,
                  s.start(MatchRole::Join, demo_game(s.launcher->game_dir(), 1), {Peer{0, "ada", {host_candidate.address()}}}),
                  settings);
  expect_failed_and_ended(s, "ada's game did not come up.");
  EXPECT_TRUE(s.launcher->recorder->showed("Connecting to ada", "Looking for the best path"));
  EXPECT_FALSE(fs::exists(s.launcher->game_dir() / "args.txt"));
}

TEST(PartyMatchFailure, AJoinerWhoseLoopbackPortIsTakenHasNoTunnel) {
  Solo s;
  auto start = s.start(MatchRole::Join, demo_game(s.launcher->game_dir(), 1), {Peer{0, "ada", {}}});
  auto taken = UdpSocket::bind(SocketAddress::loopback_v4(start.match.game_port));
  ASSERT_TRUE(taken);
  run_party_match(s.launcher->lobby, start, test::fast_party_match());
  expect_failed_and_ended(s, std::string("The tunnel did not open"));
  EXPECT_FALSE(fs::exists(s.launcher->game_dir() / "args.txt"));
}

TEST(PartyMatchFailure, WithoutTheLobbysAddressNothingStarts) {
  // A lobby address with no host part has no relay address (and nowhere to send match/end).
  Solo s("http:///kestrune");
  for (MatchRole role : {MatchRole::Host, MatchRole::Join}) {
    run_party_match(s.launcher->lobby, s.start(role, demo_game(s.launcher->game_dir(), 1), {Peer{0, "ada", {}}}),
                    test::fast_party_match());
    expect_failed_and_ended(s, std::string("The lobby's address could not be found"), false);
    EXPECT_FALSE(fs::exists(s.launcher->game_dir() / "args.txt")) << "no game is started";
  }
}

TEST(PartyMatchText, TheHostNamesWhoItIsStillWaitingFor) {
  EXPECT_EQ(test::shown(host_status({"brook"})), (test::Shown{"Hosting your party", "Waiting for brook"}));
  EXPECT_EQ(test::shown(host_status({"brook", "cato"})), (test::Shown{"Hosting your party", "Waiting for brook, cato"}));
  EXPECT_EQ(test::shown(host_status({})), (test::Shown{"Hosting your party", "Everyone is connected"}));
}

TEST(PartyMatchReadiness, APortAnswersWhenSomethingListensOnIt) {
  auto listener = UdpSocket::bind(SocketAddress::loopback_v4(0));
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->local_address()->port();
  EXPECT_TRUE(game_port_answers(port, 50ms)) << "a silent listener is up: only refused or reset means down";
  listener->close();
  EXPECT_FALSE(game_port_answers(port, 50ms));
}

}  // namespace
