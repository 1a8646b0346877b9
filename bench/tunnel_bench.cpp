// Tunnel overhead on loopback: round trip of a game datagram through a host/joiner tunnel
// pair on the direct path against a plain UDP echo, and one-way datagrams per second against
// a plain sender and receiver. Bounded in count and in time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "net/udp_socket.h"
#include "tunnel/datagram.h"
#include "tunnel/tunnel.h"

using namespace kestrune;
using namespace kestrune::tunnel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kDatagram = 1200;
constexpr int kRoundTrips = 20000;        // per side, in blocks that alternate plain and tunnel
constexpr int kBlock = 1000;
constexpr int kFloodCount = 200000;       // datagrams per one-way run
constexpr auto kPhaseLimit = 20s;         // no phase runs longer
constexpr std::uint64_t kKey = 0xbe7c4000000000a1ULL;

UdpSocket bind_loopback() {
  auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!s) {
    std::fprintf(stderr, "tunnel_bench: bind failed: %s\n", s.error().chain().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

SocketAddress address_of(const UdpSocket& s) { return *s.local_address(); }

// Answers Register with Registered, so both tunnels settle into their 5 s re-registration.
struct Relay {
  UdpSocket socket = bind_loopback();
  std::atomic<bool> stop{false};
  std::thread thread;
  Relay() {
    (void)socket.set_receive_timeout(50ms);
    thread = std::thread([this] {
      std::vector<std::uint8_t> buf(kReceiveBufferSize);
      const std::uint8_t ok[1] = {2};
      while (!stop) {
        auto r = socket.receive(buf);
        if (r.ok() && r.size == kRegisterSize && buf[0] == 1) (void)socket.send_to(ok, r.from);
      }
    });
  }
  ~Relay() {
    stop = true;
    thread.join();
  }
};

// Sends every datagram back where it came from until stopped.
struct Echo {
  const UdpSocket& socket;
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit Echo(const UdpSocket& s) : socket(s) {
    thread = std::thread([this] {
      std::vector<std::uint8_t> buf(2048);
      while (!stop) {
        auto r = socket.receive(buf);
        if (r.ok()) (void)socket.send_to(std::span(buf.data(), r.size), r.from);
      }
    });
  }
  ~Echo() {
    stop = true;
    thread.join();
  }
};

// Hands every datagram on to `next`: the tunnel's four extra hops without the tunnel, to show
// what the system alone charges for them on this machine.
struct Forwarder {
  UdpSocket socket = bind_loopback();
  SocketAddress next;
  std::atomic<bool> stop{false};
  std::thread thread;
  void start(SocketAddress to) {
    next = to;
    (void)socket.set_receive_timeout(250ms);
    thread = std::thread([this] {
      std::vector<std::uint8_t> buf(2048);
      while (!stop) {
        auto r = socket.receive(buf);
        if (r.ok()) (void)socket.send_to(std::span(buf.data(), r.size), next);
      }
    });
  }
  ~Forwarder() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

struct Rtts {
  std::vector<double> us;
  int lost = 0;
};

// One block of round trips from `client` to `to`; a lost datagram costs one time-out.
void round_trips(const UdpSocket& client, const SocketAddress& to, int count, Rtts& out) {
  std::vector<std::uint8_t> msg(kDatagram, 0x5a), buf(2048);
  for (int i = 0; i < count; ++i) {
    msg[0] = static_cast<std::uint8_t>(i);
    auto t0 = Clock::now();
    (void)client.send_to(msg, to);
    for (;;) {
      auto r = client.receive(buf);
      if (!r.ok()) {
        ++out.lost;
        break;
      }
      if (r.size == kDatagram && buf[0] == msg[0]) {
        out.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        break;
      }
    }
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  return v[i];
}

struct Flood {
  int received = 0;
  double seconds = 0;
  double per_second() const { return seconds > 0 ? received / seconds : 0; }
};

// Sends kFloodCount datagrams as fast as the sender can; counts what reaches `receiver`
// between the first send and the last arrival.
Flood flood(const UdpSocket& sender, const SocketAddress& to, UdpSocket& receiver) {
  Flood f;
  std::atomic<bool> sending{true};
  Clock::time_point last{};
  std::thread rx([&] {
    std::vector<std::uint8_t> buf(2048);
    (void)receiver.set_receive_timeout(300ms);
    for (;;) {
      auto r = receiver.receive(buf);
      if (r.ok()) {
        ++f.received;
        last = Clock::now();
      } else if (r.status == IoStatus::TimedOut && !sending) {
        break;
      }
    }
  });
  std::vector<std::uint8_t> msg(kDatagram, 0xa5);
  auto start = Clock::now();
  for (int i = 0; i < kFloodCount && Clock::now() - start < kPhaseLimit; ++i) (void)sender.send_to(msg, to);
  sending = false;
  rx.join();
  f.seconds = std::chrono::duration<double>(last - start).count();
  return f;
}

}  // namespace

int main() {
  Relay relay;
  UdpSocket host_game = bind_loopback();
  UdpSocket joiner_game = bind_loopback();
  (void)host_game.set_receive_timeout(250ms);
  (void)joiner_game.set_receive_timeout(250ms);

  auto settings = [&](bool host, PeerEntry peer) {
    TunnelSettings s;
    s.relay = address_of(relay.socket);
    s.match_key = kKey;
    s.own_slot = host ? 0 : 1;
    s.peers = {peer};
    s.host_mode = host;
    s.remote_bind = SocketAddress::loopback_v4(0);
    return s;
  };
  auto host = Tunnel::open(settings(true, {1, 0, address_of(host_game)}));
  auto joiner = Tunnel::open(settings(false, {0, 0, {}}));
  if (!host || !joiner) {
    std::fprintf(stderr, "tunnel_bench: the tunnel did not open\n");
    return 1;
  }
  joiner->hand_over_candidates(0, {host->own_candidate()});
  host->hand_over_candidates(1, {joiner->own_candidate()});
  auto wait_start = Clock::now();
  while (joiner->path(0) != PeerPath::Direct && Clock::now() - wait_start < 5s) std::this_thread::sleep_for(5ms);
  if (joiner->path(0) != PeerPath::Direct) {
    std::fprintf(stderr, "tunnel_bench: no direct path\n");
    return 1;
  }
  const SocketAddress through_tunnel = SocketAddress::loopback_v4(*joiner->local_port(0));
  // Once the probe window has passed the tunnels carry data only, as during a game.
  std::this_thread::sleep_for(std::chrono::milliseconds(kDefaultProbeWindow) + 200ms);

  Rtts plain, chained, tunneled;
  {
    Echo echo(host_game);
    UdpSocket client = bind_loopback();
    (void)client.set_receive_timeout(250ms);
    // client -> f0 -> f1 -> f2 -> f3 -> f4 -> client: five threads in the way, as through the
    // tunnel pair (joiner local, host remote, the game's echo, host local, joiner remote).
    UdpSocket chain_client = bind_loopback();
    (void)chain_client.set_receive_timeout(250ms);
    Forwarder f[5];
    for (int i = 0; i < 4; ++i) f[i].start(address_of(f[i + 1].socket));
    f[4].start(address_of(chain_client));
    Rtts warm;
    round_trips(client, address_of(host_game), kBlock, warm);
    round_trips(joiner_game, through_tunnel, kBlock, warm);
    round_trips(chain_client, address_of(f[0].socket), kBlock, warm);
    auto phase_start = Clock::now();
    for (int done = 0; done < kRoundTrips && Clock::now() - phase_start < kPhaseLimit; done += kBlock) {
      round_trips(client, address_of(host_game), kBlock, plain);
      round_trips(joiner_game, through_tunnel, kBlock, tunneled);
      round_trips(chain_client, address_of(f[0].socket), kBlock, chained);
    }
  }
  if (host->path(1) != PeerPath::Direct) std::fprintf(stderr, "tunnel_bench: the host never saw direct data\n");

  // One way: plain sender to plain receiver, then the joiner's game to the host's game.
  UdpSocket sender = bind_loopback();
  UdpSocket receiver = bind_loopback();
  Flood plain_flood = flood(sender, address_of(receiver), receiver);
  Flood tunnel_flood = flood(joiner_game, through_tunnel, host_game);

  const double p50_plain = percentile(plain.us, 0.50), p99_plain = percentile(plain.us, 0.99);
  const double p50_tunnel = percentile(tunneled.us, 0.50), p99_tunnel = percentile(tunneled.us, 0.99);
  std::printf("cores (hardware threads): %u\n", std::thread::hardware_concurrency());
  std::printf("round trip of a %zu-byte datagram, %zu samples each (lost: plain %d, tunnel %d)\n", kDatagram,
              tunneled.us.size(), plain.lost, tunneled.lost);
  std::printf("  plain UDP echo     median %7.1f us   p99 %7.1f us\n", p50_plain, p99_plain);
  std::printf("  through the tunnel median %7.1f us   p99 %7.1f us\n", p50_tunnel, p99_tunnel);
  std::printf("  five plain forwarders (the same hops, no tunnel) median %7.1f us   p99 %7.1f us\n",
              percentile(chained.us, 0.50), percentile(chained.us, 0.99));
  std::printf("  added at the median %.1f us (target at most 50 us): %s\n", p50_tunnel - p50_plain,
              p50_tunnel - p50_plain <= 50 ? "met" : "MISSED");
  std::printf("one way, %zu-byte datagrams, %d sent each\n", kDatagram, kFloodCount);
  std::printf("  plain UDP          %9.0f datagrams/s (%d arrived)\n", plain_flood.per_second(), plain_flood.received);
  std::printf("  through the tunnel %9.0f datagrams/s (%d arrived)\n", tunnel_flood.per_second(),
              tunnel_flood.received);
  const double ratio = plain_flood.per_second() > 0 ? tunnel_flood.per_second() / plain_flood.per_second() : 0;
  std::printf("  tunnel / plain %.2f (target at least 0.50): %s\n", ratio, ratio >= 0.5 ? "met" : "MISSED");
  return 0;
}
