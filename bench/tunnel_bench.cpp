// Tunnel overhead on loopback, repeated over several runs, today's plain tunnel and the
// sealed one side by side in each run:
//   round trip of a game datagram through a host/joiner tunnel pair on the direct path, for
//     both formats, against a plain UDP echo and against five plain forwarders (the same
//     hops, no tunnel); and through a relay-only sealed pair and the relay;
//   the process's CPU time per round trip on each path;
//   a paced sweep of one-way rates with the loss at each, for plain UDP, both tunnels, and
//     two plain forwarders (a tunnel pair's two hops on the way), and the highest rate
//     below 1 % loss.
// Usage: tunnel_bench [RUNS] [RESULTS_MD]; RUNS defaults to KESTRUNE_BENCH_RUNS or 5.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "net/udp_socket.h"
#include "tunnel/datagram.h"
#include "tunnel/sealed.h"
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

// The process's CPU time (user and system) so far, in microseconds.
double cpu_us() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

// The relay's side of both formats, as far as the bench needs it: plain Registers and sealed
// ones are answered, so every tunnel settles into its 5 s re-registration; sealed Relay data
// is checked (its relay tag) and forwarded to the other seat of its pair, as the lobby's
// relay does. Seats 2k and 2k+1 are the slots 0 and 1 of one match.
struct Relay {
  struct Seat {
    tunnel::SecretKey key;
    std::optional<SocketAddress> at;
    std::uint64_t session = 0;
    tunnel::SecretKey up;
  };
  UdpSocket socket = bind_loopback();
  std::vector<Seat> seats;
  std::unique_ptr<Loop<std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>>> loop;

  explicit Relay(std::vector<tunnel::SecretKey> keys) {
    for (auto& k : keys) seats.push_back(Seat{k, {}, 0, {}});
    loop = std::make_unique<Loop<std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>>>(
        socket, [this](std::span<const std::uint8_t> d, const SocketAddress& from) { handle(d, from); });
  }
  void handle(std::span<const std::uint8_t> d, const SocketAddress& from) {
    if (d.size() == kRegisterSize && d[0] == 1) {
      const std::uint8_t ok[1] = {2};
      (void)socket.send_to(ok, from);
      return;
    }
    auto v = tunnel::parse_sealed(d);
    if (!v) return;
    if (v->type == tunnel::SealedType::Register) {
      for (auto& seat : seats) {
        auto up = tunnel::up_key(seat.key, v->session);
        if (!tunnel::open_register(*v, up)) continue;
        seat.at = from;
        seat.session = v->session;
        seat.up = up;
        std::array<std::uint8_t, tunnel::kSealedRegisteredSize> reply{};
        tunnel::seal_registered(reply, tunnel::down_key(seat.key, v->session), v->session, v->counter);
        (void)socket.send_to(reply, from);
        return;
      }
    } else if (v->type == tunnel::SealedType::RelayData) {
      for (std::size_t i = 0; i < seats.size(); ++i) {
        Seat& seat = seats[i];
        if (!seat.at || !(*seat.at == from) || i % 2 != v->from || v->session != seat.session) continue;
        const Seat& dest = seats[i - i % 2 + v->destination % 2];
        if (v->destination > 1 || !dest.at || !tunnel::check_relay_tag(*v, seat.up)) return;
        std::array<std::uint8_t, tunnel::kSealedMaxDatagram> out{};
        std::size_t n = tunnel::relayed_from(*v, out);
        (void)socket.send_to(std::span<const std::uint8_t>(out.data(), n), *dest.at);
        return;
      }
    }
  }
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
  double cpu = 0;  // the process's CPU microseconds over these round trips
  double cpu_per_round_trip() const { return us.empty() ? 0 : cpu / static_cast<double>(us.size() + lost); }
};

// One block of round trips from `client` to `to`; a lost datagram costs one time-out.
void round_trips(const UdpSocket& client, const SocketAddress& to, int count, Rtts& out) {
  const double cpu_start = cpu_us();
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
  out.cpu += cpu_us() - cpu_start;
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

// How long one seal of a full game datagram takes on this machine, alone (µs): the round
// trip through a sealed pair does four of these (or their opening) one after another.
double seal_us() {
  const SecretKey key = SecretKey::random();
  std::vector<std::uint8_t> payload(kDatagram, 0x3c), out(kSealedMaxDatagram);
  constexpr int kSeals = 20000;
  const auto start = Clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < kSeals; ++i) bytes += seal_direct_data(out, key, 1, 7, static_cast<std::uint64_t>(i), payload);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSeals;
  return bytes > 0 ? us : 0;
}

struct Run {
  double seal;
  double plain_p50, plain_p99, tunnel_p50, tunnel_p99, sealed_p50, sealed_p99, relayed_p50, chain_p50, chain_p99;
  double cpu_plain, cpu_tunnel, cpu_sealed, cpu_relayed;  // per round trip, µs
  int lost_plain, lost_tunnel, lost_sealed, lost_relayed, lost_chain;
  Sweep plain, tunnel, sealed, chain;
};

std::string rate_text(double r) { return r > 0 ? bench::fixed(r / 1000, 0) + "k/s" : "none"; }

// A host and a joiner tunnel with their games: the host's game echoes during round trips.
struct Pair {
  UdpSocket host_game = bind_loopback();
  UdpSocket joiner_game = bind_loopback();
  std::optional<Tunnel> host, joiner;
  SocketAddress entry;  // the joiner tunnel's local port: where the joiner's game sends
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : bench::default_runs();
  const std::string results_path = argc > 2 ? argv[2] : "";

  // Seats 0 and 1: the sealed pair on the direct path; 2 and 3: the relay-only pair.
  const std::vector<SecretKey> seat_keys = {SecretKey::random(), SecretKey::random(), SecretKey::random(),
                                            SecretKey::random()};
  const SecretKey pair_key = SecretKey::random(), relay_pair_key = SecretKey::random();
  Relay relay(seat_keys);

  // format: 0 today's plain, 1 sealed, 2 sealed and relay-only.
  auto settings = [&](int format, bool host, PeerEntry peer) {
    TunnelSettings s;
    s.relay = address_of(relay.socket);
    s.match_key = kKey;
    s.own_slot = host ? 0 : 1;
    if (format > 0) {
      peer.pair_key = format == 1 ? pair_key : relay_pair_key;
      s.sealed = SealedSettings{seat_keys[(format == 1 ? 0 : 2) + (host ? 0 : 1)], format == 2};
    }
    s.peers = {peer};
    s.host_mode = host;
    s.probe_window = 300ms;  // then the tunnels carry data only, as during a game
    s.remote_bind = SocketAddress::loopback_v4(0);
    return s;
  };
  Pair pairs[3];
  for (int f = 0; f < 3; ++f) {
    Pair& p = pairs[f];
    (void)p.host_game.set_receive_timeout(250ms);
    (void)p.joiner_game.set_receive_timeout(250ms);
    auto host = Tunnel::open(settings(f, true, {1, 0, address_of(p.host_game), {}}));
    auto joiner = Tunnel::open(settings(f, false, {0, 0, {}, {}}));
    if (!host || !joiner) {
      std::fprintf(stderr, "tunnel_bench: the tunnel did not open: %s\n",
                   (!host ? host.error() : joiner.error()).chain().c_str());
      return 1;
    }
    p.host.emplace(std::move(*host));
    p.joiner.emplace(std::move(*joiner));
    p.joiner->hand_over_candidates(0, {p.host->own_candidate()});
    p.host->hand_over_candidates(1, {p.joiner->own_candidate()});
    const PeerPath want = f == 2 ? PeerPath::Relayed : PeerPath::Direct;
    auto wait_start = Clock::now();
    while ((p.joiner->path(0) != want || !p.joiner->registered() || !p.host->registered()) &&
           Clock::now() - wait_start < 5s)
      std::this_thread::sleep_for(5ms);
    if (p.joiner->path(0) != want || !p.joiner->registered()) {
      std::fprintf(stderr, "tunnel_bench: pair %d found no path or was not registered\n", f);
      return 1;
    }
    p.entry = SocketAddress::loopback_v4(*p.joiner->local_port(0));
  }
  std::this_thread::sleep_for(500ms);
  Pair& today = pairs[0];
  Pair& sealed = pairs[1];
  Pair& relayed = pairs[2];

  std::printf("tunnel bench: %d runs, %zu-byte datagrams, %s\n", runs, kDatagram, bench::machine_load().c_str());
  std::vector<Run> results;
  std::uint32_t tag = 0;
  for (int run = 1; run <= runs; ++run) {
    Run r{};
    r.seal = seal_us();
    Rtts plain, chained, tunneled, sealed_rtts, relayed_rtts;
    {
      Echo echo_today(today.host_game), echo_sealed(sealed.host_game), echo_relayed(relayed.host_game);
      UdpSocket client = bind_loopback();
      UdpSocket echo_socket = bind_loopback();
      Echo echo(echo_socket);
      (void)client.set_receive_timeout(250ms);
      // client -> f0 -> f1 -> f2 -> f3 -> f4 -> client: five threads in the way, as through
      // the tunnel pair (joiner, host, the game's echo, host, joiner).
      UdpSocket chain_client = bind_loopback();
      (void)chain_client.set_receive_timeout(250ms);
      Forwarder f[5];
      for (int i = 0; i < 4; ++i) f[i].start(address_of(f[i + 1].socket));
      f[4].start(address_of(chain_client));
      const std::vector<std::tuple<const UdpSocket*, SocketAddress, Rtts*>> paths = {
          {&client, address_of(echo_socket), &plain},
          {&today.joiner_game, today.entry, &tunneled},
          {&sealed.joiner_game, sealed.entry, &sealed_rtts},
          {&relayed.joiner_game, relayed.entry, &relayed_rtts},
          {&chain_client, address_of(f[0].socket), &chained},
      };
      Rtts warm;
      for (const auto& [from, to, into] : paths) round_trips(*from, to, kBlock, warm);
      // Blocks alternate the paths, so a change in the machine's load meets them all alike.
      for (int done = 0; done < kRoundTrips; done += kBlock) {
        for (const auto& [from, to, into] : paths) round_trips(*from, to, kBlock, *into);
      }
    }
    r.plain_p50 = bench::percentile(plain.us, 0.50);
    r.plain_p99 = bench::percentile(plain.us, 0.99);
    r.tunnel_p50 = bench::percentile(tunneled.us, 0.50);
    r.tunnel_p99 = bench::percentile(tunneled.us, 0.99);
    r.sealed_p50 = bench::percentile(sealed_rtts.us, 0.50);
    r.sealed_p99 = bench::percentile(sealed_rtts.us, 0.99);
    r.relayed_p50 = bench::percentile(relayed_rtts.us, 0.50);
    r.chain_p50 = bench::percentile(chained.us, 0.50);
    r.chain_p99 = bench::percentile(chained.us, 0.99);
    r.cpu_plain = plain.cpu_per_round_trip();
    r.cpu_tunnel = tunneled.cpu_per_round_trip();
    r.cpu_sealed = sealed_rtts.cpu_per_round_trip();
    r.cpu_relayed = relayed_rtts.cpu_per_round_trip();
    r.lost_plain = plain.lost;
    r.lost_tunnel = tunneled.lost;
    r.lost_sealed = sealed_rtts.lost;
    r.lost_relayed = relayed_rtts.lost;
    r.lost_chain = chained.lost;

    {
      UdpSocket sender = bind_loopback();
      UdpSocket receiver = bind_loopback();
      (void)receiver.set_receive_timeout(20ms);
      r.plain = sweep(sender, address_of(receiver), receiver, tag);
      for (auto [pair, into] : {std::pair{&today, &r.tunnel}, std::pair{&sealed, &r.sealed}}) {
        (void)pair->host_game.set_receive_timeout(20ms);
        *into = sweep(pair->joiner_game, pair->entry, pair->host_game, tag);
        (void)pair->host_game.set_receive_timeout(250ms);
      }
      UdpSocket chain_end = bind_loopback();
      (void)chain_end.set_receive_timeout(20ms);
      Forwarder f[2];
      f[0].start(address_of(f[1].socket));
      f[1].start(address_of(chain_end));
      r.chain = sweep(sender, address_of(f[0].socket), chain_end, tag);
    }
    std::printf(
        "run %d: round trip median/p99 us: plain %.1f/%.1f, today's tunnel %.1f/%.1f, sealed %.1f/%.1f, "
        "sealed through the relay %.1f, five forwarders %.1f/%.1f; sealed over today's %+.1f us; "
        "sealed / forwarders %.2f; lost %d/%d/%d/%d/%d\n",
        run, r.plain_p50, r.plain_p99, r.tunnel_p50, r.tunnel_p99, r.sealed_p50, r.sealed_p99, r.relayed_p50,
        r.chain_p50, r.chain_p99, r.sealed_p50 - r.tunnel_p50, r.chain_p50 > 0 ? r.sealed_p50 / r.chain_p50 : 0.0,
        r.lost_plain, r.lost_tunnel, r.lost_sealed, r.lost_relayed, r.lost_chain);
    std::printf("  one seal of %zu bytes: %.2f us\n", kDatagram, r.seal);
    std::printf("  CPU per round trip us: plain %.1f, today's tunnel %.1f, sealed %.1f, sealed through the relay %.1f\n",
                r.cpu_plain, r.cpu_tunnel, r.cpu_sealed, r.cpu_relayed);
    auto losses = [](const Sweep& s) {
      std::string out;
      for (std::size_t i = 0; i < kRates.size(); ++i)
        if (s.loss[i] >= 0) out += " " + bench::fixed(kRates[i] / 1000, 0) + "k:" + bench::fixed(s.loss[i] * 100, 1) + "%";
      return out;
    };
    std::printf("  loss per rate, plain:%s\n  loss per rate, today's tunnel:%s\n  loss per rate, sealed:%s\n"
                "  loss per rate, two forwarders:%s\n",
                losses(r.plain).c_str(), losses(r.tunnel).c_str(), losses(r.sealed).c_str(), losses(r.chain).c_str());
    std::printf("  loss-free rate: plain %s, today's tunnel %s, sealed %s, two forwarders %s\n",
                rate_text(r.plain.loss_free).c_str(), rate_text(r.tunnel.loss_free).c_str(),
                rate_text(r.sealed.loss_free).c_str(), rate_text(r.chain.loss_free).c_str());
    std::fflush(stdout);
    results.push_back(r);
  }
  if (today.host->path(1) != PeerPath::Direct || sealed.host->path(1) != PeerPath::Direct)
    std::fprintf(stderr, "tunnel_bench: a host never saw direct data\n");

  auto column = [&](auto get) {
    std::vector<double> v;
    for (const auto& r : results) v.push_back(get(r));
    return v;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  bench::Table t({"Measure", "Target", "min", "median", "per run"});
  auto row = [&](const std::string& what, const std::string& target, const std::vector<double>& v, int decimals,
                 double scale = 1) {
    t.row({what, target, bench::fixed(bench::min(v) * scale, decimals), bench::fixed(bench::median(v) * scale, decimals),
           bench::joined(v, decimals, scale)});
  };
  row("round trip, plain UDP (median, µs)", "", column([](const Run& r) { return r.plain_p50; }), 1);
  row("round trip through today's tunnel (median, µs)", "", column([](const Run& r) { return r.tunnel_p50; }), 1);
  row("round trip through the sealed tunnel (median, µs)", "", column([](const Run& r) { return r.sealed_p50; }), 1);
  row("the same hops through five plain forwarders (median, µs)", "control",
      column([](const Run& r) { return r.chain_p50; }), 1);
  row("round trip added by the sealed tunnel over today's (µs)", "≤ +5",
      column([](const Run& r) { return r.sealed_p50 - r.tunnel_p50; }), 1);
  row("round trip, sealed tunnel / five plain forwarders", "≤ 1.15",
      column([&](const Run& r) { return ratio(r.sealed_p50, r.chain_p50); }), 2);
  row("round trip, today's tunnel / five plain forwarders", "", column([&](const Run& r) { return ratio(r.tunnel_p50, r.chain_p50); }), 2);
  row("one ChaCha20-Poly1305 seal of a 1,200-byte datagram, alone (µs)", "", column([](const Run& r) { return r.seal; }), 2);
  row("round trip p99, sealed tunnel (µs)", "", column([](const Run& r) { return r.sealed_p99; }), 1);
  row("round trip p99, today's tunnel (µs)", "", column([](const Run& r) { return r.tunnel_p99; }), 1);
  row("round trip through the relay, sealed, relay-only (median, µs)", "",
      column([](const Run& r) { return r.relayed_p50; }), 1);
  row("relay-only over the sealed direct path (µs)", "",
      column([](const Run& r) { return r.relayed_p50 - r.sealed_p50; }), 1);
  row("CPU per game datagram, plain UDP echo (µs)", "", column([](const Run& r) { return r.cpu_plain / 2; }), 2);
  row("CPU per game datagram, today's tunnel pair (µs)", "", column([](const Run& r) { return r.cpu_tunnel / 2; }), 2);
  row("CPU per game datagram, sealed tunnel pair (µs)", "", column([](const Run& r) { return r.cpu_sealed / 2; }), 2);
  row("CPU per game datagram, sealed through the relay (µs)", "", column([](const Run& r) { return r.cpu_relayed / 2; }), 2);
  row("loss-free rate (< 1 % loss), plain UDP (k datagrams/s)", "", column([](const Run& r) { return r.plain.loss_free; }), 0, 1e-3);
  row("loss-free rate, today's tunnel (k datagrams/s)", "", column([](const Run& r) { return r.tunnel.loss_free; }), 0, 1e-3);
  row("loss-free rate, sealed tunnel (k datagrams/s)", "", column([](const Run& r) { return r.sealed.loss_free; }), 0, 1e-3);
  row("loss-free rate, two plain forwarders (k datagrams/s)", "control",
      column([](const Run& r) { return r.chain.loss_free; }), 0, 1e-3);
  row("loss-free rate, sealed / today's tunnel", "≥ 0.90",
      column([&](const Run& r) { return ratio(r.sealed.loss_free, r.tunnel.loss_free); }), 2);
  row("loss-free rate, sealed tunnel / two plain forwarders", "≥ 1.00",
      column([&](const Run& r) { return ratio(r.sealed.loss_free, r.chain.loss_free); }), 2);
  row("loss-free rate, today's tunnel / plain UDP", "", column([&](const Run& r) { return ratio(r.tunnel.loss_free, r.plain.loss_free); }), 2);
  std::printf("\n%s", t.markdown().c_str());
  if (!results_path.empty()) {
    std::ofstream out(results_path);
    out << "### Tunnel (" << runs << " runs, " << kDatagram << "-byte datagrams, " << bench::machine_load() << ")\n\n"
        << t.markdown();
  }
  return 0;
}
