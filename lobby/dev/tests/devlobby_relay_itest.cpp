// The relay on its own, over real loopback UDP: seat ports, game ports, the candidates a
// Register reports, a seat held by its first address, and a closed match going quiet.
#include "relay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/udp_peer.h"

using namespace kestrune;
using namespace kestrune::devlobby;
using namespace std::chrono_literals;
using devlobby_test::register_datagram;
using devlobby_test::registered_datagram;
using devlobby_test::UdpPeer;

namespace {

struct Reported {
  std::uint64_t match;
  std::uint8_t slot;
  std::vector<SocketAddress> candidates;
};

class Reports {
 public:
  Relay::OnRegister sink() {
    return [this](std::uint64_t m, std::uint8_t s, std::vector<SocketAddress> c) {
      std::lock_guard lock(mutex_);
      items_.push_back({m, s, std::move(c)});
      cv_.notify_all();
    };
  }
  std::optional<Reported> next(std::chrono::milliseconds wait = 2s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
    Reported r = items_.front();
    items_.erase(items_.begin());
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Reported> items_;
};

// A relay with one open match, and the Registers it reports.
struct OneMatch {
  Reports reports;
  std::unique_ptr<Relay> relay;
  std::vector<SeatPorts> ports;
  OneMatch(std::uint64_t id, std::uint64_t key, std::size_t seats, const std::vector<tunnel::SecretKey>& seat_keys = {}) {
    auto started = Relay::start({}, reports.sink());
    if (!started) throw std::runtime_error(started.error().chain());
    relay = std::move(*started);
    auto opened = relay->open_match(id, key, seats, seat_keys);
    if (!opened) throw std::runtime_error(opened.error().chain());
    ports = std::move(*opened);
  }
  std::uint16_t seat(std::size_t slot) const { return ports[slot].udp_port; }
};

}  // namespace

TEST(DevLobbyRelay, SeatsGetTheirOwnRelayAndGamePorts) {
  Reports reports;
  auto relay = Relay::start({}, reports.sink());
  ASSERT_TRUE(relay) << relay.error().chain();
  auto ports = (*relay)->open_match(1, 42, 3, {});
  ASSERT_TRUE(ports) << ports.error().chain();
  ASSERT_EQ(ports->size(), 3u);
  std::set<std::uint16_t> all;
  for (const auto& p : *ports) {
    EXPECT_NE(p.udp_port, 0);
    EXPECT_NE(p.game_port, 0);
    all.insert(p.udp_port);
    all.insert(p.game_port);
  }
  EXPECT_EQ(all.size(), 6u) << "relay ports and game ports are all different";

  RelaySettings fixed;
  fixed.game_port_base = 7000;
  auto relay2 = Relay::start(fixed, reports.sink());
  ASSERT_TRUE(relay2);
  auto fixed_ports = (*relay2)->open_match(1, 42, 2, {});
  ASSERT_TRUE(fixed_ports);
  EXPECT_EQ((*fixed_ports)[0].game_port, 7000);
  EXPECT_EQ((*fixed_ports)[1].game_port, 7001);
  RelaySettings top;
  top.game_port_base = 65535;
  auto relay3 = Relay::start(top, reports.sink());
  ASSERT_TRUE(relay3);
  EXPECT_FALSE((*relay3)->open_match(1, 42, 2, {})) << "the second seat's game port would pass 65535";
  EXPECT_FALSE(Relay::start(RelaySettings{"localhost", 0}, reports.sink())) << "IPv4 literals only";
}

TEST(DevLobbyRelay, RegisterReportsCandidatesAndAClosedMatchGoesQuiet) {
  const std::uint64_t key = 0x0102030405060708ull;
  OneMatch m(9, key, 2);
  UdpPeer peer;
  auto seen = peer.address();

  // The address inside the Register is reported too when it differs from the source.
  peer.send(m.seat(1), register_datagram(key, SocketAddress::v4({127, 0, 0, 2}, 4321)));
  auto reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first, registered_datagram());
  auto r = m.reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->match, 9u);
  EXPECT_EQ(r->slot, 1);
  EXPECT_EQ(r->candidates, (std::vector<SocketAddress>{seen, SocketAddress::v4({127, 0, 0, 2}, 4321)}));

  peer.send(m.seat(0), register_datagram(key, seen));
  reply = peer.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first, registered_datagram());
  r = m.reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->slot, 0);
  EXPECT_EQ(r->candidates, std::vector<SocketAddress>{seen});

  m.relay->close_match(9);
  std::this_thread::sleep_for(300ms);  // the seat threads end and close their sockets
  UdpPeer late(300ms);
  late.send(m.seat(0), register_datagram(key, late.address()));
  EXPECT_FALSE(late.receive()) << "a closed match answered";
}

TEST(DevLobbyRelay, ASeatStaysWithTheFirstAddressThatRegistered) {
  const std::uint64_t key = 77;
  OneMatch m(3, key, 2);
  UdpPeer owner, other(300ms), intruder(300ms);

  owner.send(m.seat(0), register_datagram(key, owner.address()));
  ASSERT_TRUE(owner.receive());
  ASSERT_TRUE(m.reports.next());
  other.send(m.seat(1), register_datagram(key, other.address()));
  ASSERT_TRUE(other.receive());
  ASSERT_TRUE(m.reports.next());

  // Someone else with the key and seat 0's port: no answer, no new candidates.
  intruder.send(m.seat(0), register_datagram(key, intruder.address()));
  EXPECT_FALSE(intruder.receive()) << "a second address took the seat over";
  // The report would follow the answer at once.
  EXPECT_FALSE(m.reports.next(100ms)) << "the intruder's address was published";

  // Relay data still reaches the seat's first address, and the intruder cannot speak for it.
  other.send(m.seat(1), devlobby_test::relay_datagram(key, 0, "to the host"));
  auto got = owner.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, devlobby_test::relayed_datagram(1, "to the host"));
  EXPECT_FALSE(intruder.receive());
  intruder.send(m.seat(0), devlobby_test::relay_datagram(key, 1, "forged"));
  EXPECT_FALSE(other.receive());

  // The owner's regular refresh is answered as before.
  owner.send(m.seat(0), register_datagram(key, owner.address()));
  auto again = owner.receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, registered_datagram());
}

TEST(DevLobbyRelay, OnlyALoopbackOrPrivateAddressInsideARegisterIsPublished) {
  const std::uint64_t key = 78;
  OneMatch m(4, key, 1);
  UdpPeer peer;
  struct Case {
    std::array<std::uint8_t, 4> ip;
    bool published;
  } cases[] = {
      {{127, 0, 0, 2}, true},     {{10, 1, 2, 3}, true},     {{172, 16, 0, 1}, true},
      {{172, 31, 255, 254}, true}, {{192, 168, 1, 5}, true}, {{172, 32, 0, 1}, false},
      {{172, 15, 0, 1}, false},   {{192, 169, 0, 1}, false}, {{8, 8, 8, 8}, false},
      {{203, 0, 113, 9}, false},  {{0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const SocketAddress inner = SocketAddress::v4(c.ip, 4321);
    SCOPED_TRACE(inner.to_string());
    peer.send(m.seat(0), register_datagram(key, inner));
    ASSERT_TRUE(peer.receive());
    auto r = m.reports.next();
    ASSERT_TRUE(r);
    std::vector<SocketAddress> expected{peer.address()};
    if (c.published) expected.push_back(inner);
    EXPECT_EQ(r->candidates, expected);
  }
}

// ---------------------------------------------------------------------------------------
// Sealed matches: seats held by their keys, datagrams forwarded unopened.

namespace {

tunnel::SecretKey filled(std::uint8_t b) {
  std::array<std::uint8_t, tunnel::kKeySize> k{};
  k.fill(b);
  return tunnel::SecretKey(k);
}

const tunnel::SecretKey kPair = filled(0x5a);

// A launcher's tunnel, as far as the relay sees it: its seat key, a session, its counters.
struct SealedLauncher {
  UdpPeer peer{300ms};
  std::uint8_t slot;
  tunnel::SecretKey seat;
  std::uint64_t session = tunnel::new_session();
  std::uint64_t registers = 0, data = 0;
  SealedLauncher(std::uint8_t s, tunnel::SecretKey k) : slot(s), seat(std::move(k)) {}

  std::string reg(const SocketAddress& own) {
    std::string b(tunnel::kSealedRegisterSize, '\0');
    tunnel::seal_register(std::span(reinterpret_cast<std::uint8_t*>(b.data()), b.size()),
                          tunnel::up_key(seat, session), session, registers++, own);
    return b;
  }
  std::string relay_data(std::uint8_t dest, const std::string& payload) {
    std::string b(tunnel::kSealedMaxDatagram, '\0');
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    b.resize(tunnel::seal_relay_data(std::span(reinterpret_cast<std::uint8_t*>(b.data()), b.size()),
                                     tunnel::direction_key(kPair, slot, dest, session), tunnel::up_key(seat, session),
                                     dest, slot, session, data++, bytes));
    return b;
  }
  // Whether `got` is an authentic Registered for this launcher's Register number `counter`.
  bool registered(const std::optional<std::pair<std::string, std::uint16_t>>& got, std::uint64_t counter) const {
    if (!got) return false;
    auto v = tunnel::parse_sealed(std::span(reinterpret_cast<const std::uint8_t*>(got->first.data()), got->first.size()));
    return v && v->type == tunnel::SealedType::Registered && v->session == session && v->counter == counter &&
           tunnel::open_registered(*v, tunnel::down_key(seat, session));
  }
};

// What `at` receives, opened as Relayed data from `from`; nothing when nothing comes or it does not open.
std::optional<std::string> opened_relayed(const UdpPeer& at, const SealedLauncher& from, std::uint8_t to) {
  auto got = at.receive();
  if (!got) return std::nullopt;
  std::vector<std::uint8_t> b(got->first.begin(), got->first.end());
  auto v = tunnel::parse_sealed(b);
  if (!v || v->type != tunnel::SealedType::RelayedData || v->from != from.slot) return std::nullopt;
  auto p = tunnel::open_data(*v, tunnel::direction_key(kPair, from.slot, to, from.session), b);
  if (!p) return std::nullopt;
  return std::string(p->begin(), p->end());
}

}  // namespace

TEST(DevLobbyRelay, ASealedSeatIsHeldByItsKeyAndBytesSeenOnTheWireTakeNothing) {
  const std::vector<tunnel::SecretKey> seats = {filled(0xa0), filled(0xa1)};
  OneMatch m(5, 0, 2, seats);
  SealedLauncher host(0, seats[0]), joiner(1, seats[1]);
  UdpPeer intruder(300ms);

  const std::string host_register = host.reg(host.peer.address());
  host.peer.send(m.seat(0), host_register);
  ASSERT_TRUE(host.registered(host.peer.receive(), 0));
  auto r = m.reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->candidates, std::vector<SocketAddress>{host.peer.address()});
  joiner.peer.send(m.seat(1), joiner.reg(joiner.peer.address()));
  ASSERT_TRUE(joiner.registered(joiner.peer.receive(), 0));
  ASSERT_TRUE(m.reports.next());

  // Everything an intruder can make of what it saw, or without the seat key: no answer,
  // no report, and the seat stays where it was.
  SealedLauncher wrong_key(0, filled(0xee));
  std::string today_register = register_datagram(1, intruder.address());
  const std::string relay_seen = joiner.relay_data(0, "seen on the wire");
  joiner.peer.send(m.seat(1), relay_seen);
  ASSERT_EQ(opened_relayed(host.peer, joiner, 0), "seen on the wire");
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"the host's Register again, from elsewhere", host_register},
      {"a Register sealed with another key", wrong_key.reg(intruder.address())},
      {"a Register of today's format", today_register},
  };
  for (const auto& [what, bytes] : refused) {
    intruder.send(m.seat(0), bytes);
    EXPECT_FALSE(intruder.receive()) << what;
    EXPECT_FALSE(m.reports.next(100ms)) << what;
  }
  intruder.send(m.seat(1), relay_seen);
  EXPECT_FALSE(host.peer.receive()) << "relay data replayed from elsewhere";
  joiner.peer.send(m.seat(1), relay_seen);
  EXPECT_FALSE(host.peer.receive()) << "relay data replayed from the seat's own address";
  joiner.peer.send(m.seat(1), joiner.relay_data(0, "still to the host"));
  EXPECT_EQ(opened_relayed(host.peer, joiner, 0), "still to the host");
  EXPECT_FALSE(intruder.receive());

  // The holder of the key moves its seat with a newer Register (a NAT gave it a new port).
  UdpPeer moved(300ms);
  moved.send(m.seat(0), host.reg(moved.address()));
  ASSERT_TRUE(host.registered(moved.receive(), 1));
  ASSERT_TRUE(m.reports.next());
  joiner.peer.send(m.seat(1), joiner.relay_data(0, "to the new address"));
  auto got = moved.receive();
  ASSERT_TRUE(got);
  EXPECT_FALSE(host.peer.receive());
}

TEST(DevLobbyRelay, SealedRelayDataIsForwardedUnopenedOnceAndOnlyWhenItsTagHolds) {
  const std::vector<tunnel::SecretKey> seats = {filled(0xb0), filled(0xb1)};
  OneMatch m(6, 0, 2, seats);
  SealedLauncher host(0, seats[0]), joiner(1, seats[1]);
  host.peer.send(m.seat(0), host.reg(host.peer.address()));
  ASSERT_TRUE(host.registered(host.peer.receive(), 0));
  joiner.peer.send(m.seat(1), joiner.reg(joiner.peer.address()));
  ASSERT_TRUE(joiner.registered(joiner.peer.receive(), 0));

  const std::string secret = "a game datagram nobody on the way may read";
  const std::string sent = joiner.relay_data(0, secret);
  joiner.peer.send(m.seat(1), sent);
  auto got = host.peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.find("nobody on the way"), std::string::npos) << "the relay passed the payload in clear";
  // Relayed data is the inner part, unchanged: type, then the bytes behind the destination.
  EXPECT_EQ(got->first.substr(1), sent.substr(2, sent.size() - 2 - tunnel::kTagSize));

  auto altered = [](std::string b, std::size_t at) {
    b[at] = static_cast<char>(b[at] ^ 1);
    return b;
  };
  auto cut = [](std::string b) {
    b.pop_back();
    return b;
  };
  // Made in this order, sent in the other below.
  const std::string second = joiner.relay_data(0, "second"), third = joiner.relay_data(0, "third");
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> forwarded;
  };
  const std::vector<Case> cases = {
      {"the relay tag altered", altered(joiner.relay_data(0, "x"), 30), std::nullopt},
      // The relay tag covers the inner part too, so the relay refuses what the launcher would.
      {"the inner payload altered", altered(joiner.relay_data(0, "xyz"), 20), std::nullopt},
      {"the destination altered", altered(joiner.relay_data(0, "x"), 1), std::nullopt},
      {"truncated by a byte", cut(joiner.relay_data(0, "xy")), std::nullopt},
      {"to its own seat", joiner.relay_data(1, "x"), std::nullopt},
      {"claiming the host's slot", SealedLauncher(0, seats[1]).relay_data(0, "x"), std::nullopt},
      {"a later counter first", third, "third"},
      {"then an earlier one", second, "second"},
      {"the earlier one again", second, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    joiner.peer.send(m.seat(1), c.bytes);
    if (c.forwarded) {
      EXPECT_EQ(opened_relayed(host.peer, joiner, 0), *c.forwarded);
    } else {
      EXPECT_FALSE(host.peer.receive());
    }
  }
}
