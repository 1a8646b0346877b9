// The dev lobby as the launcher meets it: the launcher's own LobbyClient and record
// decoders over real HTTP on 127.0.0.1, real UDP to the relay, and the release directory
// served as files.
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "session/lobby_client.h"
#include "session/records.h"
#include "support/scratch_dir.h"
#include "support/udp_peer.h"

using kestrune::LobbyClient;
using kestrune::lobby_refused;
using kestrune::lobby_unauthorized;
using kestrune::MatchRole;
using kestrune::MatchView;
using kestrune::Snapshot;
using kestrune::devlobby::DevLobby;
using kestrune::devlobby::ServerSettings;
using namespace std::chrono_literals;

using devlobby_test::register_datagram;
using devlobby_test::registered_datagram;
using devlobby_test::relay_datagram;
using devlobby_test::relayed_datagram;
using devlobby_test::UdpPeer;

namespace {

class DevLobbyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(releases / "linux");
    std::filesystem::create_directories(releases / "blobs");
    std::ofstream(releases / "linux" / "manifest.json") << "{\"version\":\"1\"}";
    std::ofstream(releases / "blobs" / "abc", std::ios::binary) << std::string("\x00\x01\xff", 3);
    for (std::size_t i = 0; i < 300'001; ++i) big.push_back(static_cast<char>((i * 7919) >> 5));
    std::ofstream(releases / "blobs" / "big", std::ios::binary) << big;

    ServerSettings s;
    s.port = 0;
    s.hold = 10s;
    s.releases = releases;
    s.lobby.password_iterations = 1000;
    s.lobby.plain_tunnel = plain_tunnel();
    auto started = DevLobby::start(s);
    ASSERT_TRUE(started) << started.error().chain();
    server = std::move(*started);
    // The URL the launcher would get through KESTRUNE_LOBBY_URL, trailing slash and all.
    lobby = std::make_unique<LobbyClient>(server->lobby_url() + "/");
  }
  void TearDown() override {
    if (server) server->stop();
  }
  virtual bool plain_tunnel() const { return false; }

  httplib::Client raw() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(15, 0);
    return c;
  }
  std::string sign_up(const std::string& name) {
    auto s = lobby->create_account(name, "pw " + name);
    EXPECT_TRUE(s) << name;
    return s ? s->token : "";
  }
  // Decoded by the launcher's own reader: anything it would not accept fails here.
  Snapshot state(const std::string& token, std::uint64_t seen = 0) {
    auto s = lobby->poll_state(token, seen);
    EXPECT_TRUE(s) << "the launcher could not read the snapshot";
    return s ? *s : Snapshot{};
  }
  void act(const std::string& endpoint, const std::string& token, const std::string& name = "") {
    auto r = name.empty() ? lobby->request_without_name(endpoint, token)
                          : lobby->request_with_name(endpoint, token, name);
    ASSERT_TRUE(r) << endpoint << " " << name << ": " << (r ? "" : r.error().message);
  }
  void befriend(const std::string& a_token, const std::string& a, const std::string& b_token, const std::string& b) {
    act("friends/request", a_token, b);
    act("friends/accept", b_token, a);
  }

  kestrune::test::ScratchDir scratch{"devlobby-itest"};
  const std::filesystem::path& releases = scratch.path();
  std::string big;  // several blocks of the store's streaming, and a ragged end
  std::unique_ptr<DevLobby> server;
  std::unique_ptr<LobbyClient> lobby;
};

const kestrune::Peer* peer_named(const MatchView& m, const std::string& name) {
  for (const auto& p : m.peers)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace

TEST_F(DevLobbyServer, SignInAndRefusalsAsTheLauncherSeesThem) {
  auto made = lobby->create_account("ada", "pw ada");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "ada");
  EXPECT_EQ(made->token.size(), 64u);
  std::string token = made->token;

  auto taken = lobby->create_account("ADA", "x");
  EXPECT_EQ(taken.error(), lobby_refused("That name is already taken."));
  auto wrong = lobby->sign_in("ada", "wrong");
  EXPECT_EQ(wrong.error(), lobby_refused("That name and password do not match an account."));
  auto unknown = lobby->request_with_name("friends/request", token, "zed");
  EXPECT_EQ(unknown.error(), lobby_refused("There is no player called zed."));
  auto no_party = lobby->request_without_name("party/leave", token);
  EXPECT_EQ(no_party.error(), lobby_refused("You are not in a party."));
  EXPECT_EQ(lobby->request_without_name("party/start", "0123").error(), lobby_unauthorized());
  // No token at all (the launcher never sends an empty one).
  auto bare = raw().Get("/kestrune/api/state?seen=0");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401);

  // Refusals are non-2xx, non-401 statuses with an error text.
  struct Case {
    std::string endpoint, body;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"register", R"({"name":"ada","password":"x"})", 409},
                                         {"login", R"({"name":"ada","password":"x"})", 403},
                                         {"login", R"({"name":"ada"})", 400},
                                         {"login", "not json", 400}}) {
    auto r = raw().Post(("/kestrune/api/" + c.endpoint).c_str(), c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_TRUE(kestrune::decode_refusal(r->body)) << r->body;
  }

  auto again = lobby->sign_in("Ada", "pw ada");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "ada");
  ASSERT_TRUE(lobby->request_without_name("logout", token));
  EXPECT_EQ(lobby->poll_state(token, 0).error(), lobby_unauthorized()) << "a signed-out token is dead";
  EXPECT_TRUE(lobby->poll_state(again->token, 0)) << "the other sign-in lives on";
}

TEST_F(DevLobbyServer, HeldPollAnswersWhenSomethingChanges) {
  std::string ada = sign_up("ada");
  std::string brook = sign_up("brook");
  Snapshot first = state(ada);
  EXPECT_EQ(first.name, "ada");
  EXPECT_FALSE(first.party);
  EXPECT_FALSE(first.game);

  auto start = std::chrono::steady_clock::now();
  auto held = std::async(std::launch::async, [&] { return state(ada, first.version); });
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout) << "the poll was not held";
  act("friends/request", brook, "ada");
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  Snapshot next = held.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the hold is 10 s; the change ended it";
  EXPECT_GT(next.version, first.version);
  EXPECT_EQ(next.requests_in, std::vector<std::string>{"brook"});
}

// Matches of today's plain format, as the dev lobby makes them behind its flag.
class DevLobbyServerPlain : public DevLobbyServer {
 protected:
  bool plain_tunnel() const override { return true; }
};

TEST_F(DevLobbyServerPlain, PartyStartAndTheRelayCarryAMatch) {
  std::string ada = sign_up("ada"), brook = sign_up("brook"), cato = sign_up("cato");
  befriend(ada, "ada", brook, "brook");
  befriend(ada, "ada", cato, "cato");
  for (auto [tok, name] : {std::pair{brook, "brook"}, std::pair{cato, "cato"}}) {
    act("party/invite", ada, name);
    act("party/join", tok, "ada");
  }
  act("party/start", ada);

  auto host_snap = state(ada), joiner_snap = state(brook), third_snap = state(cato);
  ASSERT_TRUE(host_snap.game && joiner_snap.game && third_snap.game);
  const MatchView &host = *host_snap.game, &joiner = *joiner_snap.game, &third = *third_snap.game;
  EXPECT_EQ(host.role, MatchRole::Host);
  EXPECT_EQ(joiner.role, MatchRole::Join);
  EXPECT_EQ(third.role, MatchRole::Join);
  EXPECT_EQ(std::set<int>({host.slot, joiner.slot, third.slot}), std::set<int>({0, 1, 2}));
  EXPECT_EQ(std::set<int>({host.udp_port, joiner.udp_port, third.udp_port}).size(), 3u);
  EXPECT_EQ(std::set<int>({host.game_port, joiner.game_port, third.game_port}).size(), 3u)
      << "two launchers on one machine need different game ports";
  EXPECT_TRUE(joiner.id == host.id && third.id == host.id);
  EXPECT_TRUE(joiner.key == host.key && third.key == host.key);
  ASSERT_TRUE(peer_named(joiner, "ada"));
  EXPECT_EQ(peer_named(joiner, "ada")->slot, 0);
  std::uint64_t key = host.key;

  // Register: answered with Registered from the seat's own port.
  UdpPeer host_udp, joiner_udp;
  UdpPeer stranger(300ms);
  std::uint16_t host_relay = host.udp_port, joiner_relay = joiner.udp_port;
  stranger.send(host_relay, register_datagram(key ^ 1, stranger.address()));
  stranger.send(host_relay, register_datagram(key, stranger.address()).substr(0, 14));  // too short
  host_udp.send(host_relay, register_datagram(key, host_udp.address()));
  auto registered = host_udp.receive();
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->first, registered_datagram());
  EXPECT_EQ(registered->second, host_relay);
  // The relay answers in arrival order, so any answer to the stranger would be here now.
  EXPECT_FALSE(stranger.receive()) << "a wrong key or a short Register got an answer";
  joiner_udp.send(joiner_relay, register_datagram(key, joiner_udp.address()));
  auto registered2 = joiner_udp.receive();
  ASSERT_TRUE(registered2);
  EXPECT_EQ(registered2->first, registered_datagram());

  // The joiner's candidates reach the host's peers, and the held poll says so.
  Snapshot seen_by_host = host_snap;
  for (int i = 0; i < 20; ++i) {
    const kestrune::Peer* p = seen_by_host.game ? peer_named(*seen_by_host.game, "brook") : nullptr;
    if (p && !p->candidates.empty()) break;
    seen_by_host = state(ada, seen_by_host.version);
  }
  ASSERT_TRUE(seen_by_host.game);
  const kestrune::Peer* brook_peer = peer_named(*seen_by_host.game, "brook");
  ASSERT_TRUE(brook_peer);
  EXPECT_EQ(brook_peer->slot, joiner.slot);
  EXPECT_EQ(brook_peer->candidates,
            std::vector<kestrune::SocketAddress>{kestrune::SocketAddress::loopback_v4(joiner_udp.port())});

  // Relay data: dropped with a wrong key, from an unregistered sender, or too long;
  // the good one arrives at the host from the host's seat port with the joiner's slot.
  joiner_udp.send(joiner_relay, relay_datagram(key + 1, 0, "wrong key"));
  stranger.send(joiner_relay, relay_datagram(key, 0, "stranger"));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, std::string(1401, 'x')));
  joiner_udp.send(joiner_relay, relay_datagram(key, third.slot, "not registered yet"));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, std::string(1400, 'y')));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, "hello host"));
  auto big = host_udp.receive();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->first, relayed_datagram(joiner.slot, std::string(1400, 'y')));
  EXPECT_EQ(big->second, host_relay);
  auto hello = host_udp.receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->first, relayed_datagram(joiner.slot, "hello host"));

  // And back: the host addresses the joiner by slot.
  host_udp.send(host_relay, relay_datagram(key, joiner.slot, "hello joiner"));
  auto back = joiner_udp.receive();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, relayed_datagram(0, "hello joiner"));
  EXPECT_EQ(back->second, joiner_relay);

  // A joiner that ends leaves the host's peers; the host ending ends it for everyone.
  act("match/end", cato);
  EXPECT_FALSE(state(cato).game);
  ASSERT_TRUE(state(ada).game);
  EXPECT_FALSE(peer_named(*state(ada).game, "cato"));
  act("match/end", ada);
  EXPECT_FALSE(state(brook).game);
  EXPECT_FALSE(state(ada).game);
}

TEST_F(DevLobbyServer, ServesTheReleaseDirectory) {
  auto manifest = raw().Get("/releases/linux/manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, "{\"version\":\"1\"}");
  auto blob = raw().Get("/releases/blobs/abc");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 200);
  EXPECT_EQ(blob->body, std::string("\x00\x01\xff", 3));
  EXPECT_EQ(raw().Get("/releases/blobs/missing")->status, 404);
  EXPECT_EQ(raw().Get("/releases/../devlobby-itest-escape")->status, 404);
  EXPECT_EQ(raw().Get("/releases/blobs/../linux/manifest.json")->status, 404);
  EXPECT_EQ(raw().Get("/releases/blobs")->status, 404) << "a directory is not a file";
  EXPECT_EQ(raw().Get("/releases/blobs//abc")->status, 404);
  EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");

  // Larger blobs stream in blocks over one connection that serves request after request.
  httplib::Client client = raw();
  client.set_keep_alive(true);
  for (int i = 0; i < 8; ++i) {
    auto r = client.Get("/releases/blobs/big");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == big) << "the streamed body differs, " << r->body.size() << " bytes";
  }
}
