// The tunnel over real loopback sockets, against a small relay that speaks the relay's side.
#include "tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "support/test_relay.h"

using namespace kestrune;
using namespace kestrune::tunnel;
using namespace kestrune::testing;

namespace {

constexpr std::uint64_t kKey = 0x5eed0000cafe1234ULL;

TunnelSettings settings(const TestRelay& relay, bool host, std::vector<PeerEntry> peers,
                        std::chrono::milliseconds window = 5000ms) {
  TunnelSettings s;
  s.relay = relay.address();
  s.match_key = kKey;
  s.own_slot = host ? 0 : 1;
  s.peers = std::move(peers);
  s.host_mode = host;
  s.probe_window = window;
  s.remote_bind = SocketAddress::loopback_v4(0);
  return s;
}

Tunnel open_or_die(TunnelSettings s) {
  auto t = Tunnel::open(std::move(s));
  if (!t) throw std::runtime_error("open: " + t.error().chain());
  return std::move(*t);
}

std::vector<std::uint8_t> probe(std::uint64_t key, std::uint8_t slot) {
  std::vector<std::uint8_t> b(kProbeSize);
  encode_probe(b, key, slot);
  return b;
}
std::vector<std::uint8_t> probe_reply(std::uint64_t key, std::uint8_t slot) {
  std::vector<std::uint8_t> b(kProbeSize);
  encode_probe_reply(b, key, slot);
  return b;
}
std::vector<std::uint8_t> direct(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> b{5};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
std::vector<std::uint8_t> relayed(std::uint8_t slot, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> b{7, slot};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

SocketAddress local_of(const Tunnel& t, std::uint8_t slot) { return SocketAddress::loopback_v4(*t.local_port(slot)); }

// Expects `payload` at `at`, sent from `from` when given.
void expect_arrives(Endpoint& at, const std::vector<std::uint8_t>& payload,
                    std::optional<SocketAddress> from = std::nullopt) {
  auto got = at.receive(2000ms);
  ASSERT_TRUE(got) << "nothing arrived";
  EXPECT_EQ(got->first.size(), payload.size());
  EXPECT_TRUE(got->first == payload) << "payload changed on the way";
  if (from) {
    EXPECT_EQ(got->second, *from) << got->second.to_string();
  }
}

}  // namespace

TEST(TunnelOpen, FailuresCloseEverySocketAndStartNoThread) {
  TestRelay relay;
  const int fds = open_fd_count();
  const int threads = thread_count();

  auto s = settings(relay, false, {{0, 0, {}}});
  s.relay.reset();
  auto r = Tunnel::open(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not resolve to any addresses");

  // A route towards an IPv6 lobby yields an IPv6 own address, which Register cannot carry.
  if (UdpSocket::bind(*SocketAddress::parse("[::1]:0"))) {
    s = settings(relay, false, {{0, 0, {}}});
    s.relay = SocketAddress::parse("[::1]:9");
    r = Tunnel::open(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the tunnel needs an IPv4 route to the lobby");
  }

  {
    Endpoint busy;  // holds a loopback port the second peer asks for
    const int fds_with_busy = open_fd_count();
    r = Tunnel::open(settings(relay, true, {{1, 0, {}}, {2, busy.address.port(), {}}}));
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_NE(r.error().message.find("10048"), std::string::npos) << r.error().message;  // WSAEADDRINUSE
#else
    EXPECT_EQ(r.error().message, std::strerror(EADDRINUSE));
#endif
    EXPECT_EQ(open_fd_count(), fds_with_busy);
  }
  EXPECT_EQ(open_fd_count(), fds);
  EXPECT_EQ(thread_count(), threads);
}

TEST(TunnelLifecycle, OneNamedThreadRunsUntilCloseAndDoesNotOutliveIt) {
  TestRelay relay;
  const int fds = open_fd_count();
  const int threads = thread_count();
  auto s = settings(relay, true, {{1, 0, {}}, {2, 0, {}}});
  s.timing.tick = 60s;  // close must not wait for the next tick
  auto t = open_or_die(s);

  EXPECT_EQ(thread_count(), threads + 1);
  // The thread names itself as it starts; give a loaded machine a moment.
  auto names = thread_names();
  for (auto until = std::chrono::steady_clock::now() + 5s;
       std::ranges::count(names, "tunnel-loop") < 1 && std::chrono::steady_clock::now() < until; names = thread_names())
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(std::ranges::count(names, "tunnel-loop"), 1);
  EXPECT_NE(*t.local_port(1), 0);
  EXPECT_NE(*t.local_port(1), *t.local_port(2));
  EXPECT_FALSE(t.local_port(7));
  EXPECT_EQ(t.own_candidate(), SocketAddress::loopback_v4(t.own_candidate().port()));

  auto start = std::chrono::steady_clock::now();
  t.close();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1000ms);  // woken at once, not at its next tick
  EXPECT_EQ(thread_count(), threads);
  names = thread_names();
  EXPECT_EQ(std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("tunnel-"); }), 0);
  EXPECT_EQ(open_fd_count(), fds);
  t.close();  // a second close is harmless
  EXPECT_EQ(t.path(1), PeerPath::Probing);
}

TEST(TunnelRegistration, OnlyAOneByteAnswerFromTheRelayCounts) {
  for (auto answer : {TestRelay::Answer::TwoBytes, TestRelay::Answer::FromOtherAddress}) {
    TestRelay relay(answer);
    auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
    std::this_thread::sleep_for(800ms);
    EXPECT_FALSE(t.registered());
    // Unacknowledged, Register goes out every 100 ms (8 in 800 ms; some slack for a loaded machine).
    EXPECT_GE(relay.registers(), 5);
    EXPECT_LE(relay.registers(), 10);
  }

  TestRelay relay(TestRelay::Answer::Proper);
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
  ASSERT_TRUE(eventually([&] { return t.registered(); }));
  auto reg = relay.last_register();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->key, kKey);
  EXPECT_EQ(reg->address, t.own_candidate());
  std::this_thread::sleep_for(200ms);
  const int settled = relay.registers();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(relay.registers(), settled) << "an acknowledged registration repeats only every 5 s";
  EXPECT_LE(settled, 3);
}

TEST(TunnelProbe, OnlyAProbeWithTheKeyAndAKnownSlotIsAnswered) {
  TestRelay relay;
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
  Endpoint peer;
  auto wrong_length = probe(kKey, 0);
  wrong_length.push_back(0);
  const std::vector<std::vector<std::uint8_t>> ignored = {
      probe(kKey + 1, 0),  // wrong key
      probe(kKey, 5),      // unknown slot
      wrong_length,
  };
  for (const auto& d : ignored) {
    peer.send(d, t.own_candidate());
    EXPECT_TRUE(peer.silent(250ms));
  }

  peer.send(probe(kKey, 0), t.own_candidate());
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, probe_reply(kKey, 1));
  EXPECT_EQ(got->second, t.own_candidate());
  EXPECT_EQ(t.path(0), PeerPath::Probing) << "a probe alone finds no direct path";
}

TEST(TunnelProbe, HandedOverCandidatesAreProbedUntilTheWindowEnds) {
  TestRelay relay;
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}, 400ms));
  Endpoint silent_host;
  EXPECT_TRUE(silent_host.silent(250ms)) << "no probing before candidates arrive";
  t.hand_over_candidates(0, {});
  EXPECT_TRUE(silent_host.silent(250ms)) << "an empty list starts no probing";
  t.hand_over_candidates(0, {silent_host.address});
  auto got = silent_host.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, probe(kKey, 1));
  EXPECT_EQ(got->second, t.own_candidate());
  EXPECT_EQ(t.path(0), PeerPath::Probing);
  ASSERT_TRUE(eventually([&] { return t.path(0) == PeerPath::Relayed; }));
  while (silent_host.receive(50ms)) {
  }
  EXPECT_TRUE(silent_host.silent(300ms)) << "probing stops after the window";
}

TEST(TunnelProbe, OnAJoinerTheFirstProbeReplyFixesTheDirectAddress) {
  TestRelay relay;
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
  Endpoint first, second, game;

  second.send(probe_reply(kKey + 1, 0), t.own_candidate());  // a foreign key sets nothing
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(t.path(0), PeerPath::Probing);

  first.send(probe_reply(kKey, 0), t.own_candidate());
  ASSERT_TRUE(eventually([&] { return t.path(0) == PeerPath::Direct; }));
  second.send(probe_reply(kKey, 0), t.own_candidate());
  std::this_thread::sleep_for(100ms);

  const auto payload = pattern(300);
  game.send(payload, local_of(t, 0));
  auto got = first.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, direct(payload));
  EXPECT_EQ(got->second, t.own_candidate());
  EXPECT_TRUE(second.silent());
  EXPECT_EQ(t.path(0), PeerPath::Direct);
}

TEST(TunnelProbe, OnTheHostProbeRepliesSetNothing) {
  TestRelay relay;
  auto t = open_or_die(settings(relay, true, {{1, 0, {}}}));
  Endpoint joiner, game;
  relay.set_slot(0, t.own_candidate());
  relay.set_slot(1, joiner.address);
  joiner.send(probe_reply(kKey, 1), t.own_candidate());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(t.path(1), PeerPath::Probing);

  const auto payload = pattern(64);
  game.send(payload, local_of(t, 1));
  auto got = joiner.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, relayed(0, payload)) << "without a direct address data goes through the relay";
  EXPECT_EQ(got->second, relay.address());
}

// A host and a joiner tunnel with their games, and the relay between them.
struct Match {
  TestRelay relay;
  Endpoint host_game, joiner_game;
  Tunnel host, joiner;

  explicit Match(std::chrono::milliseconds window = 5000ms)
      : host(open_or_die(settings(relay, true, {{1, 0, host_game.address}}, window))),
        joiner(open_or_die(settings(relay, false, {{0, 0, {}}}, window))) {
    relay.set_slot(0, host.own_candidate());
    relay.set_slot(1, joiner.own_candidate());
  }
};

TEST(TunnelData, FullGameDatagramsTravelDirectlyBothWays) {
  Match m;
  m.joiner.hand_over_candidates(0, {m.host.own_candidate()});
  m.host.hand_over_candidates(1, {m.joiner.own_candidate()});
  ASSERT_TRUE(eventually([&] { return m.joiner.path(0) == PeerPath::Direct; }));
  EXPECT_EQ(m.host.path(1), PeerPath::Probing) << "the host waits for the joiner's data";

  EXPECT_FALSE(m.host.heard_from(1)) << "probes are not game data";
  const auto out = pattern(kMaxPayload, 3);
  m.joiner_game.send(out, local_of(m.joiner, 0));
  expect_arrives(m.host_game, out, local_of(m.host, 1));
  EXPECT_TRUE(eventually([&] { return m.host.path(1) == PeerPath::Direct; }));
  EXPECT_TRUE(m.host.heard_from(1));
  EXPECT_FALSE(m.joiner.heard_from(0));

  const auto back = pattern(kMaxPayload, 9);
  m.host_game.send(back, local_of(m.host, 1));
  expect_arrives(m.joiner_game, back, local_of(m.joiner, 0));
  EXPECT_EQ(m.relay.relayed(), 0);

  // One byte over the limit is not carried; the tunnel goes on.
  m.joiner_game.send(pattern(kMaxPayload + 1), local_of(m.joiner, 0));
  EXPECT_TRUE(m.host_game.silent());
  const auto small = pattern(1);
  m.joiner_game.send(small, local_of(m.joiner, 0));
  expect_arrives(m.host_game, small);

  // A burst is read and sent on in batches: every datagram arrives, in order and unchanged,
  // around an oversized one in its midst, both ways.
  for (auto [from, to, at] : {std::tuple{&m.joiner_game, local_of(m.joiner, 0), &m.host_game},
                              std::tuple{&m.host_game, local_of(m.host, 1), &m.joiner_game}}) {
    for (int i = 0; i < 60; ++i) from->send(i == 20 ? pattern(kMaxPayload + 1) : pattern(100 + i, i), to);
    for (int i = 0; i < 60; ++i) {
      if (i != 20) expect_arrives(*at, pattern(100 + i, i));
    }
    EXPECT_TRUE(at->silent(100ms));
  }
}

TEST(TunnelData, AJoinerWhoseHostNeverAnswersSettlesOnTheRelay) {
  Match m(300ms);
  Endpoint dead_candidate;  // bound, never answers
  m.joiner.hand_over_candidates(0, {dead_candidate.address});
  EXPECT_EQ(m.joiner.path(0), PeerPath::Probing);
  ASSERT_TRUE(dead_candidate.receive()) << "the candidate is probed";
  ASSERT_TRUE(eventually([&] { return m.joiner.path(0) == PeerPath::Relayed; }));

  EXPECT_FALSE(m.host.heard_from(1));
  const auto out = pattern(kMaxPayload, 5);
  m.joiner_game.send(out, local_of(m.joiner, 0));
  expect_arrives(m.host_game, out, local_of(m.host, 1));
  EXPECT_TRUE(m.host.heard_from(1)) << "relayed data counts as hearing from the peer";
  EXPECT_FALSE(m.joiner.heard_from(0));
  const auto back = pattern(kMaxPayload, 6);
  m.host_game.send(back, local_of(m.host, 1));
  expect_arrives(m.joiner_game, back, local_of(m.joiner, 0));
  EXPECT_TRUE(m.joiner.heard_from(0));
  EXPECT_FALSE(m.joiner.heard_from(7)) << "unknown slot";
  EXPECT_EQ(m.relay.relayed(), 2);
  EXPECT_EQ(m.host.path(1), PeerPath::Probing);
  EXPECT_EQ(m.joiner.path(0), PeerPath::Relayed);
}

TEST(TunnelData, TheHostAnswersWhereverTheJoinersDataComesFrom) {
  TestRelay relay;
  Endpoint game, a, b, stranger;
  auto t = open_or_die(settings(relay, true, {{1, 0, game.address}}));
  t.hand_over_candidates(1, {a.address, b.address});
  // The host probes the candidates meanwhile; only the data matters here.
  auto next_data = [](Endpoint& e, std::chrono::milliseconds wait) {
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      auto got = e.receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()) + 1ms);
      if (got && !got->first.empty() && got->first[0] != 3) return got;
    }
    return decltype(e.receive()){};
  };

  stranger.send(direct(pattern(10)), t.own_candidate());
  EXPECT_TRUE(game.silent()) << "Direct data from an unknown address is dropped";
  EXPECT_EQ(t.path(1), PeerPath::Probing);
  EXPECT_FALSE(t.heard_from(1)) << "a stranger's data is not the peer's";

  for (Endpoint* from : {&a, &b}) {
    const auto in = pattern(100, static_cast<std::uint8_t>(from == &a ? 1 : 2));
    from->send(direct(in), t.own_candidate());
    expect_arrives(game, in, local_of(t, 1));
    EXPECT_EQ(t.path(1), PeerPath::Direct);
    const auto reply = pattern(50, 40);
    game.send(reply, local_of(t, 1));
    auto got = next_data(*from, 2000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, direct(reply));
    Endpoint* other = from == &a ? &b : &a;
    EXPECT_FALSE(next_data(*other, 150ms));
  }
}

TEST(TunnelData, RemoteDataIsAcceptedOnlyInSizeAndFromItsSender) {
  TestRelay relay;
  Endpoint game, peer, stranger;
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
  t.hand_over_candidates(0, {peer.address});

  peer.send(direct(pattern(20)), t.own_candidate());
  EXPECT_TRUE(game.silent()) << "nothing is delivered before the game has spoken";
  game.send(pattern(4), local_of(t, 0));  // fixes the game's address; goes nowhere useful
  // The tunnel's thread takes that datagram in its own time: until it has, data for the game
  // is dropped. A marker that gets through shows it has.
  bool through = false;
  for (int i = 0; i < 40 && !through; ++i) {
    peer.send(direct(pattern(3, 99)), t.own_candidate());
    through = game.receive(100ms).has_value();
  }
  ASSERT_TRUE(through) << "the game's address was never taken";
  while (!game.silent(100ms)) {
  }

  const auto full = pattern(kMaxPayload, 11);
  struct Case {
    const char* what;
    Endpoint* from;  // nullptr: the relay
    std::vector<std::uint8_t> bytes;
    bool delivered;
  };
  const std::vector<Case> cases = {
      {"direct data of 1,401 bytes", &peer, direct(full), true},
      {"direct data of 1,402 bytes", &peer, direct(pattern(kMaxPayload + 1)), false},
      {"direct data from a stranger", &stranger, direct(pattern(30)), false},
      {"relayed data of 1,402 bytes", nullptr, relayed(0, full), true},
      {"relayed data of 1,403 bytes", nullptr, relayed(0, pattern(kMaxPayload + 1)), false},
      {"relayed data of an unknown slot", nullptr, relayed(9, pattern(30)), false},
      {"relayed data not from the relay", &stranger, relayed(0, pattern(30)), false},
      {"an empty datagram", &peer, {}, false},
      {"an unknown type", &peer, {9, 1, 2, 3}, false},
      {"relay data sent to a launcher", &peer, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.from) {
      c.from->send(c.bytes, t.own_candidate());
    } else {
      relay.send_from_relay(c.bytes, t.own_candidate());
    }
    if (c.delivered) {
      const std::size_t header = c.bytes[0] == 5 ? 1 : 2;
      expect_arrives(game, std::vector<std::uint8_t>(c.bytes.begin() + header, c.bytes.end()), local_of(t, 0));
    } else {
      EXPECT_TRUE(game.silent(200ms));
    }
  }
}

TEST(TunnelLocal, OnlyLoopbackSendersAndThenOnlyTheFirstOne) {
  // The judgement itself: a source outside the loopback network never reaches the tunnel.
  const auto game = SocketAddress::loopback_v4(4000);
  struct Case {
    const char* from;
    std::optional<SocketAddress> game;
    LocalSender verdict;
  };
  const Case cases[] = {
      {"127.0.0.1:4000", std::nullopt, LocalSender::AcceptAsGame},
      {"127.8.9.10:1", std::nullopt, LocalSender::AcceptAsGame},
      {"[::1]:4000", std::nullopt, LocalSender::AcceptAsGame},
      {"192.0.2.1:4000", std::nullopt, LocalSender::Drop},
      {"10.0.0.1:4000", game, LocalSender::Drop},
      {"[2001:db8::1]:4000", std::nullopt, LocalSender::Drop},
      {"127.0.0.1:4000", game, LocalSender::Accept},
      {"127.0.0.1:4001", game, LocalSender::Drop},
      {"127.0.0.2:4000", game, LocalSender::Drop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_local_sender(*SocketAddress::parse(c.from), c.game), c.verdict) << c.from;
  }

  // And on real sockets: a second loopback sender is dropped once the first is known.
  TestRelay relay;
  Endpoint peer, first_game, second_game;
  auto t = open_or_die(settings(relay, false, {{0, 0, {}}}));
  peer.send(probe_reply(kKey, 0), t.own_candidate());
  ASSERT_TRUE(eventually([&] { return t.path(0) == PeerPath::Direct; }));

  const auto a = pattern(40, 1);
  first_game.send(a, local_of(t, 0));
  auto got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, direct(a));
  second_game.send(pattern(40, 2), local_of(t, 0));
  EXPECT_TRUE(peer.silent());

  const auto in = pattern(70, 3);
  peer.send(direct(in), t.own_candidate());
  expect_arrives(first_game, in, local_of(t, 0));
  EXPECT_TRUE(second_game.silent(150ms));
}
