// The relay on its own, over real loopback UDP: seat ports, game ports, the candidates a
// Register reports, and a closed match going quiet.
#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace kestrune;
using namespace kestrune::devlobby;
using namespace std::chrono_literals;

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
  std::optional<Reported> next() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 2s, [&] { return !items_.empty(); })) return std::nullopt;
    Reported r = items_.front();
    items_.erase(items_.begin());
    return r;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Reported> items_;
};

int udp_socket(timeval timeout) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string register_datagram(std::uint64_t key, std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  std::string d(1, '\x01');
  for (int i = 7; i >= 0; --i) d.push_back(static_cast<char>((key >> (8 * i)) & 0xff));
  for (auto b : ip) d.push_back(static_cast<char>(b));
  d.push_back(static_cast<char>(port >> 8));
  d.push_back(static_cast<char>(port & 0xff));
  return d;
}

void send_to(int fd, std::uint16_t port, const std::string& bytes) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::optional<std::string> receive(int fd) {
  char buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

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
  Reports reports;
  auto relay = Relay::start({}, reports.sink());
  ASSERT_TRUE(relay);
  const std::uint64_t key = 0x0102030405060708ull;
  auto ports = (*relay)->open_match(9, key, 2);
  ASSERT_TRUE(ports);
  int fd = udp_socket({2, 0});
  std::uint16_t own = port_of(fd);
  auto seen = SocketAddress::loopback_v4(own);

  // The address inside the Register is reported too when it differs from the source.
  send_to(fd, (*ports)[1].udp_port, register_datagram(key, {127, 0, 0, 2}, 4321));
  EXPECT_EQ(receive(fd), std::string(1, '\x02'));
  auto r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->match, 9u);
  EXPECT_EQ(r->slot, 1);
  EXPECT_EQ(r->candidates, (std::vector<SocketAddress>{seen, SocketAddress::v4({127, 0, 0, 2}, 4321)}));

  send_to(fd, (*ports)[0].udp_port, register_datagram(key, {127, 0, 0, 1}, own));
  EXPECT_EQ(receive(fd), std::string(1, '\x02'));
  r = reports.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->slot, 0);
  EXPECT_EQ(r->candidates, std::vector<SocketAddress>{seen});

  (*relay)->close_match(9);
  std::this_thread::sleep_for(300ms);  // the receive thread closes the seat sockets
  ::close(fd);
  fd = udp_socket({0, 300'000});
  send_to(fd, (*ports)[0].udp_port, register_datagram(key, {127, 0, 0, 1}, port_of(fd)));
  EXPECT_FALSE(receive(fd)) << "a closed match answered";
  ::close(fd);
}
