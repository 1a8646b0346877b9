// The sealed tunnel over real loopback sockets: a peer played by the test (it holds the
// pair key and seals its own datagrams), a sealed test relay that records what it forwards,
// and what the tunnel takes, answers and drops.
#include "tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/test_relay.h"

using namespace kestrune;
using namespace kestrune::tunnel;
using namespace kestrune::testing;

namespace {

const SecretKey kPair = key_of(0x5a);
const std::vector<SecretKey> kSeats = {key_of(0xa0), key_of(0xa1)};

TunnelSettings sealed_settings(const TestRelay& relay, bool host, bool relay_only = false,
                               std::chrono::milliseconds window = 5000ms) {
  TunnelSettings s;
  s.relay = relay.address();
  s.own_slot = host ? 0 : 1;
  PeerEntry peer{static_cast<std::uint8_t>(host ? 1 : 0), 0, {}, kPair};
  s.peers = {peer};
  s.host_mode = host;
  s.probe_window = window;
  s.remote_bind = SocketAddress::loopback_v4(0);
  s.sealed = SealedSettings{kSeats[host ? 0 : 1], relay_only};
  return s;
}

Tunnel open_or_die(TunnelSettings s) {
  auto t = Tunnel::open(std::move(s));
  if (!t) throw std::runtime_error("open: " + t.error().chain());
  return std::move(*t);
}

SocketAddress local_of(const Tunnel& t, std::uint8_t slot) { return SocketAddress::loopback_v4(*t.local_port(slot)); }

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> b) {
  b.pop_back();
  return b;
}
std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> b, std::size_t at) {
  b[at] ^= 0x10;
  return b;
}

// The host of a match, played by the test: slot 0, its own session, the pair key.
struct FakeHost {
  Endpoint endpoint;
  std::uint64_t session = new_session();
  SecretKey to_joiner = direction_key(kPair, 0, 1, session);
  std::uint64_t counter = 0;

  std::vector<std::uint8_t> probe(std::uint64_t c) {
    std::vector<std::uint8_t> b(kSealedProbeSize);
    seal_probe(b, to_joiner, 0, session, c);
    return b;
  }
  std::vector<std::uint8_t> reply(std::uint64_t c, std::uint64_t their_session) {
    std::vector<std::uint8_t> b(kSealedProbeReplySize);
    seal_probe_reply(b, to_joiner, 0, session, c, their_session, 0);
    return b;
  }
  std::vector<std::uint8_t> data(std::uint64_t c, const std::vector<std::uint8_t>& payload,
                                 const SecretKey* key = nullptr, std::uint8_t from = 0) {
    std::vector<std::uint8_t> b(kSealedMaxDatagram);
    b.resize(seal_direct_data(b, key ? *key : to_joiner, from, session, c, payload));
    return b;
  }
  std::vector<std::uint8_t> relayed(std::uint64_t c, const std::vector<std::uint8_t>& payload) {
    auto b = data(c, payload);
    b[0] = static_cast<std::uint8_t>(SealedType::RelayedData);
    return b;
  }
};

// A joiner tunnel under test, its game already known to it, and the host played by the test.
struct JoinerUnderTest {
  TestRelay relay{kSeats};
  FakeHost host;
  Endpoint game;
  Tunnel tunnel;
  explicit JoinerUnderTest(bool relay_only = false) : tunnel(open_or_die(sealed_settings(relay, false, relay_only))) {
    relay.set_slot(1, tunnel.own_candidate());
    relay.set_slot(0, host.endpoint.address);
  }
  // The game speaks first, so the tunnel knows where to deliver; a marker that gets through
  // shows the tunnel has taken the game's address.
  void game_speaks() {
    bool through = false;
    for (int i = 0; i < 40 && !through; ++i) {
      game.send(pattern(4), local_of(tunnel, 0));
      host.endpoint.send(host.data(host.counter++, pattern(3, 99)), tunnel.own_candidate());
      through = game.receive(100ms).has_value();
    }
    if (!through) throw std::runtime_error("the game's address was never taken");
    while (!game.silent(100ms)) {
    }
  }
};

}  // namespace

TEST(SealedTunnelOpen, KeysMustMatchTheFormat) {
  TestRelay relay{kSeats};
  auto s = sealed_settings(relay, false);
  s.peers[0].pair_key.reset();
  auto r = Tunnel::open(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a sealed tunnel needs a key for every peer");

  s = sealed_settings(relay, false);
  s.sealed.reset();
  r = Tunnel::open(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a plain tunnel takes no peer keys");

  auto t = open_or_die(sealed_settings(relay, false));
  EXPECT_TRUE(t.sealed());
}

TEST(SealedTunnelRegistration, OnlyTheSeatsHolderRegistersAndOnlyAnAuthenticAnswerCounts) {
  {
    // A launcher holding another seat's key is never registered.
    TestRelay relay{{key_of(0x01), key_of(0x02)}};
    auto t = open_or_die(sealed_settings(relay, false));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(t.registered());
    EXPECT_EQ(relay.registers(), 0);
  }
  for (auto answer : {TestRelay::Answer::TwoBytes, TestRelay::Answer::FromOtherAddress}) {
    TestRelay relay(kSeats, answer);
    auto t = open_or_die(sealed_settings(relay, false));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(t.registered());
    EXPECT_GE(relay.registers(), 3) << "unanswered, Register repeats every tick with a new counter";
  }
  TestRelay relay{kSeats};
  auto t = open_or_die(sealed_settings(relay, false));
  ASSERT_TRUE(eventually([&] { return t.registered(); }));
  EXPECT_EQ(relay.last_sealed_address(), t.own_candidate());
}

TEST(SealedTunnelData, ForgedAlteredTruncatedAndReplayedDataIsDroppedReorderedDataDelivered) {
  JoinerUnderTest j;
  j.game_speaks();
  FakeHost& h = j.host;
  const SecretKey stranger = key_of(0x77);
  const auto p = pattern(200, 5);

  for (bool relayed : {false, true}) {
    SCOPED_TRACE(relayed ? "relayed data" : "direct data");
    auto make = [&](std::uint64_t c, const std::vector<std::uint8_t>& payload) {
      return relayed ? h.relayed(c, payload) : h.data(c, payload);
    };
    auto send = [&](const std::vector<std::uint8_t>& b) {
      if (relayed) {
        j.relay.send_from_relay(b, j.tunnel.own_candidate());
      } else {
        h.endpoint.send(b, j.tunnel.own_candidate());
      }
    };
    const std::uint64_t base = h.counter + 10;
    h.counter = base + 10;
    const auto authentic = make(base, p);
    auto forged = relayed ? h.relayed(base + 1, p) : h.data(base + 1, p, &stranger);
    if (relayed) forged = h.data(base + 1, p, &stranger), forged[0] = 23;
    auto claims_other_slot = h.data(base + 2, p, nullptr, 5);
    if (relayed) claims_other_slot[0] = 23;
    std::vector<std::uint8_t> plain_format = relayed ? std::vector<std::uint8_t>{7, 0} : std::vector<std::uint8_t>{5};
    plain_format.insert(plain_format.end(), p.begin(), p.end());

    struct Case {
      const char* what;
      std::vector<std::uint8_t> bytes;
      bool delivered;
    };
    const std::vector<Case> cases = {
        {"authentic", authentic, true},
        {"the same bytes again", authentic, false},
        {"a payload byte altered", flipped(make(base + 3, p), kSealedDataHeader + 10), false},
        {"the counter altered", flipped(make(base + 4, p), 12), false},
        {"the tag altered", flipped(make(base + 5, p), make(base + 5, p).size() - 1), false},
        {"truncated by a byte", cut(make(base + 6, p)), false},
        {"sealed with another key", forged, false},
        {"claiming another slot", claims_other_slot, false},
        {"today's format", plain_format, false},
        // Out of order, within the window: all delivered, each once.
        {"a later counter first", make(base + 9, pattern(20, 9)), true},
        {"then an earlier one", make(base + 7, pattern(20, 7)), true},
        {"then the one between", make(base + 8, pattern(20, 8)), true},
        {"the earlier one again", make(base + 7, pattern(20, 7)), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      send(c.bytes);
      if (c.delivered) {
        auto got = j.game.receive(2000ms);
        ASSERT_TRUE(got);
        auto v = parse_sealed(c.bytes);
        EXPECT_EQ(got->first.size(), v->body.size());
        EXPECT_EQ(got->second, local_of(j.tunnel, 0));
      } else {
        EXPECT_TRUE(j.game.silent(150ms));
      }
    }
  }
  // Relayed data from anyone but the relay is not the relay's.
  j.host.endpoint.send(j.host.relayed(j.host.counter++, p), j.tunnel.own_candidate());
  EXPECT_TRUE(j.game.silent(150ms));

  // Far too old for the window: dropped; and a peer that opened its tunnel again (a newer
  // session) is taken, while its old session is not heard again.
  j.host.counter += 5000;
  j.host.endpoint.send(j.host.data(j.host.counter, p), j.tunnel.own_candidate());
  ASSERT_TRUE(j.game.receive(2000ms));
  j.host.endpoint.send(j.host.data(j.host.counter - 3000, p), j.tunnel.own_candidate());
  EXPECT_TRUE(j.game.silent(150ms));
  FakeHost reopened;
  std::this_thread::sleep_for(2ms);
  reopened.session = new_session();
  reopened.to_joiner = direction_key(kPair, 0, 1, reopened.session);
  reopened.endpoint.send(reopened.data(0, p), j.tunnel.own_candidate());
  ASSERT_TRUE(j.game.receive(2000ms)) << "a newer session of the peer is taken";
  j.host.endpoint.send(j.host.data(j.host.counter + 1, p), j.tunnel.own_candidate());
  EXPECT_TRUE(j.game.silent(150ms)) << "the older session is over";
}

TEST(SealedTunnelProbe, OnlyAnAuthenticFreshProbeIsAnsweredAndOnlyAnAuthenticReplyMakesAPath) {
  JoinerUnderTest j;
  FakeHost& h = j.host;
  const SecretKey stranger = key_of(0x78);
  std::vector<std::uint8_t> forged(kSealedProbeSize);
  seal_probe(forged, stranger, 0, h.session, 50);
  std::vector<std::uint8_t> plain(kProbeSize);
  encode_probe(plain, 1, 0);
  const auto authentic = h.probe(1);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"sealed with another key", forged, false},
      {"altered", flipped(h.probe(2), 5), false},
      {"truncated", cut(h.probe(3)), false},
      {"today's format", plain, false},
      {"authentic", authentic, true},
      {"the same bytes again", authentic, false},
      {"an earlier counter, unseen", h.probe(0), true},
  };
  std::uint64_t joiner_session = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.endpoint.send(c.bytes, j.tunnel.own_candidate());
    auto got = h.endpoint.receive(c.answered ? 2000ms : 200ms);
    ASSERT_EQ(got.has_value(), c.answered);
    if (!got) continue;
    auto v = parse_sealed(got->first);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->type, SealedType::ProbeReply);
    auto echo = open_probe_reply(*v, direction_key(kPair, 1, 0, v->session));
    ASSERT_TRUE(echo) << "the reply is sealed towards the prober";
    EXPECT_EQ(echo->session, h.session);
    joiner_session = v->session;
  }
  EXPECT_EQ(j.tunnel.path(0), PeerPath::Probing) << "a probe alone finds no direct path";

  std::vector<std::uint8_t> forged_reply(kSealedProbeReplySize);
  seal_probe_reply(forged_reply, stranger, 0, h.session, 60, joiner_session, 0);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused = {
      {"sealed with another key", forged_reply},
      {"altered", flipped(h.reply(61, joiner_session), 20)},
      {"truncated", cut(h.reply(62, joiner_session))},
      {"answering another tunnel's probe", h.reply(63, joiner_session + 1)},
      {"a replayed probe reply's counter", h.reply(1, joiner_session)},
  };
  for (const auto& [what, bytes] : refused) {
    h.endpoint.send(bytes, j.tunnel.own_candidate());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(j.tunnel.path(0), PeerPath::Probing) << what;
  }
  h.endpoint.send(h.reply(64, joiner_session), j.tunnel.own_candidate());
  ASSERT_TRUE(eventually([&] { return j.tunnel.path(0) == PeerPath::Direct; }));

  // Data now goes straight to the host, sealed: the payload is not on the wire.
  const auto payload = pattern(300, 42);
  j.game.send(payload, local_of(j.tunnel, 0));
  auto got = h.endpoint.receive();
  ASSERT_TRUE(got);
  auto v = parse_sealed(got->first);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, SealedType::DirectData);
  EXPECT_TRUE(std::ranges::search(got->first, std::span(payload).subspan(0, 16)).empty());
  auto opened = open_data(*v, direction_key(kPair, 1, 0, v->session), got->first);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::ranges::equal(*opened, payload));
}

TEST(SealedTunnelRelayOnly, NothingIsProbedOrAnsweredAndTheRelayCarriesEverything) {
  JoinerUnderTest j(/*relay_only=*/true);
  EXPECT_EQ(j.tunnel.path(0), PeerPath::Relayed) << "the relay from the start";
  ASSERT_TRUE(eventually([&] { return j.tunnel.registered(); }));
  EXPECT_EQ(j.relay.last_sealed_address(), SocketAddress::v4(std::uint32_t{0}, 0))
      << "the Register tells the relay no address of its own";

  Endpoint candidate;
  j.tunnel.hand_over_candidates(0, {candidate.address, j.host.endpoint.address});
  EXPECT_TRUE(candidate.silent(400ms)) << "no candidate is probed";
  j.host.endpoint.send(j.host.probe(j.host.counter++), j.tunnel.own_candidate());
  EXPECT_TRUE(j.host.endpoint.silent(300ms)) << "no probe is answered";

  j.game.send(pattern(4), local_of(j.tunnel, 0));
  std::this_thread::sleep_for(50ms);
  j.host.endpoint.send(j.host.data(j.host.counter++, pattern(30)), j.tunnel.own_candidate());
  EXPECT_TRUE(j.game.silent(200ms)) << "direct data is not taken";
  j.relay.send_from_relay(j.host.relayed(j.host.counter++, pattern(30)), j.tunnel.own_candidate());
  EXPECT_TRUE(j.game.receive(2000ms)) << "relayed data is";

  const auto payload = pattern(500, 3);
  j.game.send(payload, local_of(j.tunnel, 0));
  auto got = j.host.endpoint.receive();
  ASSERT_TRUE(got) << "the relay forwards the game's datagram";
  EXPECT_EQ(got->second, j.relay.address());
  auto v = parse_sealed(got->first);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, SealedType::RelayedData);
  EXPECT_EQ(v->from, 1);
  EXPECT_TRUE(candidate.silent(100ms));
}

TEST(SealedTunnelMatch, TwoTunnelsPlayDirectAndRelayedAndTheRelaySeesNoPayload) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "through the relay");
    TestRelay relay{kSeats};
    Endpoint host_game, joiner_game, dead;
    auto hs = sealed_settings(relay, true, false, 300ms);
    hs.peers[0].game_address = host_game.address;
    auto host = open_or_die(hs);
    auto joiner = open_or_die(sealed_settings(relay, false, false, 300ms));
    relay.set_slot(0, host.own_candidate());
    relay.set_slot(1, joiner.own_candidate());
    joiner.hand_over_candidates(0, {direct ? host.own_candidate() : dead.address});
    host.hand_over_candidates(1, {direct ? joiner.own_candidate() : dead.address});
    const PeerPath want = direct ? PeerPath::Direct : PeerPath::Relayed;
    ASSERT_TRUE(eventually([&] { return joiner.path(0) == want; }));

    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 20; ++i) {
      auto out = pattern(kMaxPayload - i, static_cast<std::uint8_t>(i));
      joiner_game.send(out, local_of(joiner, 0));
      auto got = host_game.receive(2000ms);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->first, out);
      auto back = pattern(600 + i, static_cast<std::uint8_t>(100 + i));
      host_game.send(back, local_of(host, 1));
      auto got_back = joiner_game.receive(2000ms);
      ASSERT_TRUE(got_back);
      EXPECT_EQ(got_back->first, back);
      sent.push_back(out);
      sent.push_back(back);
    }
    EXPECT_TRUE(host.heard_from(1));
    EXPECT_TRUE(joiner.heard_from(0));
    const auto forwarded = relay.forwarded();
    EXPECT_EQ(forwarded.size(), direct ? 0u : 40u);
    for (const auto& f : forwarded) {
      for (const auto& s : sent) {
        EXPECT_TRUE(std::ranges::search(f, std::span(s).subspan(200, 16)).empty()) << "a payload passed in clear";
      }
    }
    host.close();
    joiner.close();
  }
}
