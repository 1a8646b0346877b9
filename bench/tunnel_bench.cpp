// Tunnel overhead on loopback, repeated over several runs:
//   round trip of a game datagram through a host/joiner tunnel pair on the direct path,
//     against a plain UDP echo and against five plain forwarders (the same hops, no tunnel);
//   a paced sweep of one-way rates with the loss at each, for plain UDP, the tunnel, and two
//     plain forwarders (the tunnel's two hops on the way), and the highest rate below 1 % loss.
// Usage: tunnel_bench [RUNS] [RESULTS_MD]; RUNS defaults to KESTRUNE_BENCH_RUNS or 5.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "net/udp_socket.h"
#include "tunnel/datagram.h"
#include "tunnel/tunnel.h"

using namespace kestrune;
using namespace kestrune::tunnel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kDatagram = 1200;
constexpr int kRoundTrips = 6000;  // per path and run, in blocks that alternate the paths
constexpr int kBlock = 500;
constexpr auto kStep = 250ms;      // how long each rate of the sweep is held
constexpr double kLossLimit = 0.01;
constexpr auto kBurst = 100us;     // the pacing sender's sleep between bursts
constexpr std::uint64_t kKey = 0xbe7c4000000000a1ULL;
// Datagrams per second; the sweep of a path stops after two steps over 20 % loss.
const std::vector<double> kRates = {10e3,  20e3,  40e3,  60e3,  80e3,  100e3, 125e3, 150e3,
                                    175e3, 200e3, 250e3, 300e3, 400e3, 500e3, 600e3};

// Every socket of the bench asks for the receive queue the tunnel's own sockets ask for, so
// the figures compare forwarding, not queue sizes.
UdpSocket bind_loopback() {
  auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!s) {
    std::fprintf(stderr, "tunnel_bench: bind failed: %s\n", s.error().chain().c_str());
    std::exit(1);
  }
  (void)s->set_receive_buffer(1u << 20);
  return std::move(*s);
}

SocketAddress address_of(const UdpSocket& s) { return *s.local_address(); }

// A thread that receives on `socket` and does `on_datagram` with each datagram until stopped.
template <class F>
struct Loop {
  std::atomic<bool> stop{false};
  std::thread thread;
  Loop(UdpSocket& socket, F on_datagram) {
    (void)socket.set_receive_timeout(50ms);
    thread = std::thread([this, &socket, on_datagram] {
      std::vector<std::uint8_t> buf(2048);
      while (!stop) {
        auto r = socket.receive(buf);
        if (r.ok()) on_datagram(std::span<const std::uint8_t>(buf.data(), r.size), r.from);
      }
    });
  }
  ~Loop() {
    stop = true;
    thread.join();
  }
};

// Answers Register with Registered, so both tunnels settle into their 5 s re-registration.
struct Relay {
  UdpSocket socket = bind_loopback();
  Loop<std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>> loop{
      socket, [this](std::span<const std::uint8_t> d, const SocketAddress& from) {
        const std::uint8_t ok[1] = {2};
        if (d.size() == kRegisterSize && d[0] == 1) (void)socket.send_to(ok, from);
      }};
};

using Handler = std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>;

// Sends every datagram back where it came from.
struct Echo {
  Loop<Handler> loop;
  explicit Echo(UdpSocket& s)
      : loop(s, [&s](std::span<const std::uint8_t> d, const SocketAddress& from) { (void)s.send_to(d, from); }) {}
};

// Hands every datagram on to `next`: the tunnel's hops without the tunnel, to show what the
// system alone charges for them on this machine.
struct Forwarder {
  UdpSocket socket = bind_loopback();
  SocketAddress next;
  std::unique_ptr<Loop<Handler>> loop;
  void start(SocketAddress to) {
    next = to;
    loop = std::make_unique<Loop<Handler>>(
        socket, [this](std::span<const std::uint8_t> d, const SocketAddress&) { (void)socket.send_to(d, next); });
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

// Sends at `rate` datagrams per second for kStep, each at its own moment (no bursts), and
// counts what reaches `receiver` with this step's tag; the loss as a fraction.
double paced_loss(const UdpSocket& sender, const SocketAddress& to, const UdpSocket& receiver, double rate,
                  std::uint32_t tag) {
  const int count = static_cast<int>(rate * std::chrono::duration<double>(kStep).count());
  std::atomic<bool> sending{true};
  int received = 0;
  std::thread rx([&] {
    std::vector<std::uint8_t> buf(2048);
    auto quiet_since = Clock::now();
    for (;;) {
      auto r = receiver.receive(buf);
      if (r.ok() && r.size == kDatagram && std::memcmp(buf.data(), &tag, sizeof tag) == 0) {
        ++received;
        quiet_since = Clock::now();
      } else if (!sending && Clock::now() - quiet_since > 150ms) {
        break;
      }
      if (!sending && received >= count) break;
    }
  });
  std::vector<std::uint8_t> msg(kDatagram, 0xa5);
  std::memcpy(msg.data(), &tag, sizeof tag);
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto start = Clock::now();
  // The sender sleeps between small bursts, as a game does between its ticks (only finer),
  // instead of spinning on a core the forwarders may need.
  for (int i = 0; i < count;) {
    const auto now = Clock::now();
    for (; i < count && start + std::chrono::duration_cast<Clock::duration>(period * i) <= now; ++i)
      (void)sender.send_to(msg, to);
    if (i < count) std::this_thread::sleep_until(now + kBurst);
  }
  sending = false;
  rx.join();
  return 1.0 - static_cast<double>(received) / count;
}

struct Sweep {
  std::vector<double> loss;  // per rate; negative where the sweep had stopped
  double loss_free = 0;      // the highest rate before the first step at 1 % loss or more
};

Sweep sweep(const UdpSocket& sender, const SocketAddress& to, const UdpSocket& receiver, std::uint32_t& tag) {
  Sweep s;
  int bad = 0;
  bool clean = true;
  for (double rate : kRates) {
    if (bad >= 2) {
      s.loss.push_back(-1);
      continue;
    }
    double loss = paced_loss(sender, to, receiver, rate, ++tag);
    s.loss.push_back(loss);
    if (loss >= kLossLimit) clean = false;
    if (clean) s.loss_free = rate;
    if (loss > 0.2) ++bad;
  }
  return s;
}

struct Run {
  double plain_p50, plain_p99, tunnel_p50, tunnel_p99, chain_p50, chain_p99;
  int lost_plain, lost_tunnel, lost_chain;
  Sweep plain, tunnel, chain;
};

std::string rate_text(double r) { return r > 0 ? bench::fixed(r / 1000, 0) + "k/s" : "none"; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::default_runs();
  const std::string results_path = argc > 2 ? argv[2] : "";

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
    s.probe_window = 300ms;  // then the tunnels carry data only, as during a game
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
  std::this_thread::sleep_for(500ms);

  std::printf("tunnel bench: %d runs, %zu-byte datagrams, %s\n", runs, kDatagram, bench::machine_load().c_str());
  std::vector<Run> results;
  std::uint32_t tag = 0;
  for (int run = 1; run <= runs; ++run) {
    Run r{};
    Rtts plain, chained, tunneled;
    {
      Echo echo(host_game);
      UdpSocket client = bind_loopback();
      (void)client.set_receive_timeout(250ms);
      // client -> f0 -> f1 -> f2 -> f3 -> f4 -> client: five threads in the way, as through
      // the tunnel pair (joiner, host, the game's echo, host, joiner).
      UdpSocket chain_client = bind_loopback();
      (void)chain_client.set_receive_timeout(250ms);
      Forwarder f[5];
      for (int i = 0; i < 4; ++i) f[i].start(address_of(f[i + 1].socket));
      f[4].start(address_of(chain_client));
      Rtts warm;
      round_trips(client, address_of(host_game), kBlock, warm);
      round_trips(joiner_game, through_tunnel, kBlock, warm);
      round_trips(chain_client, address_of(f[0].socket), kBlock, warm);
      for (int done = 0; done < kRoundTrips; done += kBlock) {
        round_trips(client, address_of(host_game), kBlock, plain);
        round_trips(joiner_game, through_tunnel, kBlock, tunneled);
        round_trips(chain_client, address_of(f[0].socket), kBlock, chained);
      }
    }
    r.plain_p50 = bench::percentile(plain.us, 0.50);
    r.plain_p99 = bench::percentile(plain.us, 0.99);
    r.tunnel_p50 = bench::percentile(tunneled.us, 0.50);
    r.tunnel_p99 = bench::percentile(tunneled.us, 0.99);
    r.chain_p50 = bench::percentile(chained.us, 0.50);
    r.chain_p99 = bench::percentile(chained.us, 0.99);
    r.lost_plain = plain.lost;
    r.lost_tunnel = tunneled.lost;
    r.lost_chain = chained.lost;

    {
      UdpSocket sender = bind_loopback();
      UdpSocket receiver = bind_loopback();
      (void)receiver.set_receive_timeout(20ms);
      (void)host_game.set_receive_timeout(20ms);
      r.plain = sweep(sender, address_of(receiver), receiver, tag);
      r.tunnel = sweep(joiner_game, through_tunnel, host_game, tag);
      UdpSocket chain_end = bind_loopback();
      (void)chain_end.set_receive_timeout(20ms);
      Forwarder f[2];
      f[0].start(address_of(f[1].socket));
      f[1].start(address_of(chain_end));
      r.chain = sweep(sender, address_of(f[0].socket), chain_end, tag);
      (void)host_game.set_receive_timeout(250ms);
    }
    std::printf(
        "run %d: round trip median/p99 us: plain %.1f/%.1f, tunnel %.1f/%.1f, five forwarders %.1f/%.1f; "
        "added %.1f us (forwarders %.1f us); lost %d/%d/%d\n",
        run, r.plain_p50, r.plain_p99, r.tunnel_p50, r.tunnel_p99, r.chain_p50, r.chain_p99, r.tunnel_p50 - r.plain_p50,
        r.chain_p50 - r.plain_p50, r.lost_plain, r.lost_tunnel, r.lost_chain);
    auto losses = [](const Sweep& s) {
      std::string out;
      for (std::size_t i = 0; i < kRates.size(); ++i)
        if (s.loss[i] >= 0) out += " " + bench::fixed(kRates[i] / 1000, 0) + "k:" + bench::fixed(s.loss[i] * 100, 1) + "%";
      return out;
    };
    std::printf("  loss per rate, plain:%s\n  loss per rate, tunnel:%s\n  loss per rate, two forwarders:%s\n",
                losses(r.plain).c_str(), losses(r.tunnel).c_str(), losses(r.chain).c_str());
    std::printf("  loss-free rate: plain %s, tunnel %s, two forwarders %s; tunnel / plain %.2f\n",
                rate_text(r.plain.loss_free).c_str(), rate_text(r.tunnel.loss_free).c_str(),
                rate_text(r.chain.loss_free).c_str(),
                r.plain.loss_free > 0 ? r.tunnel.loss_free / r.plain.loss_free : 0.0);
    std::fflush(stdout);
    results.push_back(r);
  }
  if (host->path(1) != PeerPath::Direct) std::fprintf(stderr, "tunnel_bench: the host never saw direct data\n");

  auto column = [&](auto get) {
    std::vector<double> v;
    for (const auto& r : results) v.push_back(get(r));
    return v;
  };
  auto added = column([](const Run& r) { return r.tunnel_p50 - r.plain_p50; });
  auto added_chain = column([](const Run& r) { return r.chain_p50 - r.plain_p50; });
  auto tunnel_p99 = column([](const Run& r) { return r.tunnel_p99; });
  auto plain_p99 = column([](const Run& r) { return r.plain_p99; });
  auto ratio = column([](const Run& r) { return r.plain.loss_free > 0 ? r.tunnel.loss_free / r.plain.loss_free : 0; });
  auto chain_ratio =
      column([](const Run& r) { return r.plain.loss_free > 0 ? r.chain.loss_free / r.plain.loss_free : 0; });
  auto plain_rate = column([](const Run& r) { return r.plain.loss_free; });
  auto tunnel_rate = column([](const Run& r) { return r.tunnel.loss_free; });

  bench::Table t({"Measure", "Target", "min", "median", "per run"});
  t.row({"round trip added by the tunnel (median, µs)", "≤ +25", bench::fixed(bench::min(added), 1),
         bench::fixed(bench::median(added), 1), bench::joined(added, 1)});
  t.row({"the same hops through five plain forwarders (median, µs)", "control", bench::fixed(bench::min(added_chain), 1),
         bench::fixed(bench::median(added_chain), 1), bench::joined(added_chain, 1)});
  t.row({"round trip p99 through the tunnel / plain (µs)", "", bench::fixed(bench::min(tunnel_p99), 1) + " / " +
         bench::fixed(bench::min(plain_p99), 1), bench::fixed(bench::median(tunnel_p99), 1) + " / " +
         bench::fixed(bench::median(plain_p99), 1), bench::joined(tunnel_p99, 1)});
  t.row({"loss-free rate (< 1 % loss), plain UDP (k datagrams/s)", "", bench::fixed(bench::min(plain_rate) / 1000, 0),
         bench::fixed(bench::median(plain_rate) / 1000, 0), bench::joined(plain_rate, 0, 1e-3)});
  t.row({"loss-free rate, through the tunnel (k datagrams/s)", "", bench::fixed(bench::min(tunnel_rate) / 1000, 0),
         bench::fixed(bench::median(tunnel_rate) / 1000, 0), bench::joined(tunnel_rate, 0, 1e-3)});
  t.row({"loss-free rate, tunnel / plain", "≥ 0.80", bench::fixed(bench::min(ratio), 2),
         bench::fixed(bench::median(ratio), 2), bench::joined(ratio, 2)});
  t.row({"loss-free rate, two plain forwarders / plain", "control", bench::fixed(bench::min(chain_ratio), 2),
         bench::fixed(bench::median(chain_ratio), 2), bench::joined(chain_ratio, 2)});
  std::printf("\n%s", t.markdown().c_str());
  if (!results_path.empty()) {
    std::ofstream out(results_path);
    out << "### Tunnel (" << runs << " runs, " << kDatagram << "-byte datagrams, " << bench::machine_load() << ")\n\n"
        << t.markdown();
  }
  return 0;
}
