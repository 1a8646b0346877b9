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
  OneMatch(std::uint64_t id, std::uint64_t key, std::size_t seats) {
    auto started = Relay::start({}, reports.sink());
    if (!started) throw std::runtime_error(started.error().chain());
    relay = std::move(*started);
    auto opened = relay->open_match(id, key, seats);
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
  auto ports = (*relay)->open_match(1, 42, 3);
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
  auto fixed_ports = (*relay2)->open_match(1, 42, 2);
  ASSERT_TRUE(fixed_ports);
  EXPECT_EQ((*fixed_ports)[0].game_port, 7000);
  EXPECT_EQ((*fixed_ports)[1].game_port, 7001);
  RelaySettings top;
  top.game_port_base = 65535;
  auto relay3 = Relay::start(top, reports.sink());
  ASSERT_TRUE(relay3);
  EXPECT_FALSE((*relay3)->open_match(1, 42, 2)) << "the second seat's game port would pass 65535";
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
