#include "relay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <variant>

#include "tunnel/datagram.h"
#include "tunnel/sealed.h"

namespace kestrune::devlobby {

namespace {

// How often a seat thread looks at the stop flags while nothing arrives.
constexpr std::chrono::milliseconds kSeatWake{100};

Result<UdpSocket> open_seat_socket(const SocketAddress& at) {
  auto s = UdpSocket::bind(at);
  if (!s) return fail(s.error().wrap("a UDP socket could not be bound on " + at.to_string()));
  if (auto t = s->set_receive_timeout(kSeatWake); !t) return fail(t.error().wrap("a UDP socket could not be set up"));
  if (auto u = s->ignore_unreachable_replies(); !u) return fail(u.error().wrap("a UDP socket could not be set up"));
  return std::move(*s);
}

// The address a launcher writes into its Register is its own view of itself, unchecked.
// Only a loopback or private address of the source's family is handed on, so a Register
// cannot point the other players' probes at a machine on the open internet.
bool publishable_inner_address(const SocketAddress& inner, const SocketAddress& from) {
  if (inner.v4_host_order() == 0 || inner.port() == 0 || inner == from) return false;
  if (inner.family() != from.family()) return false;
  return inner.is_loopback() || inner.is_private();
}

}  // namespace

Relay::Relay(RelaySettings settings, SocketAddress bind, OnRegister on_register)
    : settings_(std::move(settings)), bind_(bind), on_register_(std::move(on_register)) {}

Result<std::unique_ptr<Relay>> Relay::start(RelaySettings settings, OnRegister on_register) {
  auto bind = SocketAddress::parse(settings.host + ":0");
  if (!bind || !bind->is_v4()) return fail("the relay needs an IPv4 address to listen on, not " + settings.host);
  std::unique_ptr<Relay> relay(new Relay(std::move(settings), *bind, std::move(on_register)));
  relay->reaper_ = std::thread([r = relay.get()] { r->reap(); });
  return relay;
}

Relay::~Relay() { stop(); }

void Relay::stop() {
  {
    // Set under the lock: the reaper checks the flag and sleeps under it, so a flag set
    // between its check and its sleep would be a lost wake-up and this join would hang.
    std::lock_guard lock(mutex_);
    if (stop_.exchange(true)) return;
  }
  retired_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, running] : matches_)
      for (auto& t : running.threads) all.push_back(std::move(t));
    for (auto& t : retired_) all.push_back(std::move(t));
    matches_.clear();
    retired_.clear();
  }
  for (auto& t : all) t.join();
}

void Relay::reap() {
  std::unique_lock lock(mutex_);
  while (!stop_.load()) {
    retired_wake_.wait(lock, [&] { return stop_.load() || !retired_.empty(); });
    std::vector<std::thread> done = std::move(retired_);
    retired_.clear();
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
  }
}

Result<std::vector<SeatPorts>> Relay::open_match(std::uint64_t id, std::uint64_t key, std::size_t seats,
                                                 const std::vector<tunnel::SecretKey>& seat_keys) {
  if (!seat_keys.empty() && seat_keys.size() != seats) return fail("a sealed match needs one key per seat");
  auto match = std::make_shared<MatchState>();
  match->id = id;
  match->key = key;
  match->sealed = !seat_keys.empty();
  std::vector<SeatPorts> ports;
  for (std::size_t i = 0; i < seats; ++i) {
    auto socket = open_seat_socket(bind_);
    if (!socket) return fail(socket.error().wrap("the relay could not open a seat"));
    auto local = socket->local_address();
    if (!local) return fail(local.error().wrap("the relay could not open a seat"));
    match->seats.push_back(SeatSocket{std::move(*socket), local->port(), std::nullopt, {}});
    if (match->sealed) {
      match->seats.back().sealed.seat_key = seat_keys[i];
      match->seats.back().sealed.windows.resize(seats);
    }
    ports.push_back(SeatPorts{local->port(), 0});
  }
  if (settings_.game_port_base != 0) {
    if (settings_.game_port_base + seats - 1 > 65535) return fail("the game ports of this match would pass 65535");
    for (std::size_t i = 0; i < seats; ++i)
      ports[i].game_port = static_cast<std::uint16_t>(settings_.game_port_base + i);
  } else {
    // Holding every probe socket until all are bound makes the ports distinct.
    std::vector<UdpSocket> probes;
    for (std::size_t i = 0; i < seats; ++i) {
      auto probe = UdpSocket::bind(SocketAddress::loopback_v4(0));
      auto local = probe ? probe->local_address() : std::unexpected(probe.error());
      if (!local) return fail(local.error().wrap("no free game port was found"));
      ports[i].game_port = local->port();
      probes.push_back(std::move(*probe));
    }
  }
  Running running{match, {}};
  for (std::size_t i = 0; i < seats; ++i)
    running.threads.emplace_back([this, match, slot = static_cast<std::uint8_t>(i)] { serve(match, slot); });
  std::lock_guard lock(mutex_);
  matches_[id] = std::move(running);
  return ports;
}

void Relay::close_match(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = matches_.find(id);
  if (it == matches_.end()) return;
  it->second.state->closed = true;
  for (auto& t : it->second.threads) retired_.push_back(std::move(t));
  matches_.erase(it);  // the sockets close when the last seat thread lets go of them
  retired_wake_.notify_all();
}

void Relay::serve(std::shared_ptr<MatchState> match, std::uint8_t slot) {
  set_current_thread_name("relay-seat");
  std::array<std::uint8_t, std::max(tunnel::kReceiveBufferSize, tunnel::kSealedMaxDatagram)> buf;
  const UdpSocket& socket = match->seats[slot].socket;
  while (!stop_.load() && !match->closed.load()) {
    ReceiveResult r = socket.receive(buf);
    // Time-outs, truncated (too long) datagrams and errors alike: nothing to forward.
    if (!r.ok()) continue;
    // A match speaks one format; the other one's datagrams are foreign to it.
    if (match->sealed) {
      handle_sealed(*match, slot, std::span<const std::uint8_t>(buf.data(), r.size), r.from);
    } else {
      handle(*match, slot, std::span<const std::uint8_t>(buf.data(), r.size), r.from);
    }
  }
}

void Relay::handle(MatchState& match, std::uint8_t slot, std::span<const std::uint8_t> data,
                   const SocketAddress& from) {
  auto datagram = tunnel::decode(data);
  if (!datagram) return;

  if (auto* reg = std::get_if<tunnel::Register>(&*datagram)) {
    if (reg->key != match.key) return;
    {
      // The first address to register holds the seat until the match ends: a key that
      // leaked cannot move the seat's traffic elsewhere.
      std::lock_guard lock(match.mutex);
      auto& held = match.seats[slot].registered;
      if (held && !(*held == from)) return;
      held = from;
    }
    std::array<std::uint8_t, tunnel::kRegisteredSize> reply;
    std::size_t n = tunnel::encode_registered(reply);
    (void)match.seats[slot].socket.send_to(std::span<const std::uint8_t>(reply.data(), n), from);
    report(match, slot, reg->address, from);
    return;
  }

  if (auto* relay = std::get_if<tunnel::RelayData>(&*datagram)) {
    if (relay->key != match.key) return;
    std::uint8_t dest = relay->slot;
    SocketAddress to;
    {
      std::lock_guard lock(match.mutex);
      // Only the seat's own registered address may speak for it.
      const auto& own = match.seats[slot].registered;
      if (!own || !(*own == from)) return;
      if (dest == slot || dest >= match.seats.size() || !match.seats[dest].registered) return;
      to = *match.seats[dest].registered;
    }
    std::array<std::uint8_t, tunnel::kRelayedHeader + tunnel::kMaxPayload> out;
    std::size_t n = tunnel::encode_relayed_data(out, slot, relay->payload);
    if (n == 0) return;
    // A lost datagram is normal for UDP; the game and the tunnel live with it.
    (void)match.seats[dest].socket.send_to(std::span<const std::uint8_t>(out.data(), n), to);
  }
  // Every other type is not for the relay.
}

void Relay::report(MatchState& match, std::uint8_t slot, const SocketAddress& inner, const SocketAddress& from) {
  std::vector<SocketAddress> candidates{from};
  if (publishable_inner_address(inner, from)) candidates.push_back(inner);
  if (on_register_ && !match.closed.load()) on_register_(match.id, slot, std::move(candidates));
}

// The sealed format: nothing is believed before its tag is checked with the seat's key, and
// no Register or Relay data is taken twice. The relay never holds a key that opens a game
// datagram; it checks the sender's relay tag and forwards the sealed inner part as it is.
void Relay::handle_sealed(MatchState& match, std::uint8_t slot, std::span<const std::uint8_t> data,
                          const SocketAddress& from) {
  auto v = tunnel::parse_sealed(data);
  if (!v) return;
  SealedSeat& seat = match.seats[slot].sealed;  // this thread's alone

  if (v->type == tunnel::SealedType::Register) {
    // An older session, or a Register of this session already taken: a replay.
    if (seat.session && (v->session < *seat.session ||
                         (v->session == *seat.session && v->counter <= seat.register_counter)))
      return;
    const bool same = seat.session && v->session == *seat.session;
    tunnel::SecretKey up = same ? seat.up : tunnel::up_key(seat.seat_key, v->session);
    if (!tunnel::open_register(*v, up)) return;
    if (!same) {
      seat.session = v->session;
      seat.up = up;
      seat.down = tunnel::down_key(seat.seat_key, v->session);
      for (auto& w : seat.windows) w.reset();
    }
    seat.register_counter = v->counter;
    {
      // The holder of the seat key holds the seat, from wherever it now sends.
      std::lock_guard lock(match.mutex);
      match.seats[slot].registered = from;
    }
    std::array<std::uint8_t, tunnel::kSealedRegisteredSize> reply;
    std::size_t n = tunnel::seal_registered(reply, seat.down, v->session, v->counter);
    (void)match.seats[slot].socket.send_to(std::span<const std::uint8_t>(reply.data(), n), from);
    report(match, slot, v->address, from);
    return;
  }

  if (v->type == tunnel::SealedType::RelayData) {
    const std::uint8_t dest = v->destination;
    if (v->from != slot || dest == slot || dest >= match.seats.size()) return;
    if (!seat.session || v->session != *seat.session || !seat.windows[dest].fresh(v->counter)) return;
    SocketAddress to;
    {
      std::lock_guard lock(match.mutex);
      const auto& own = match.seats[slot].registered;
      if (!own || !(*own == from) || !match.seats[dest].registered) return;
      to = *match.seats[dest].registered;
    }
    if (!tunnel::check_relay_tag(*v, seat.up)) return;
    seat.windows[dest].mark(v->counter);
    std::array<std::uint8_t, tunnel::kSealedMaxDatagram> out;
    std::size_t n = tunnel::relayed_from(*v, out);
    if (n == 0) return;
    (void)match.seats[dest].socket.send_to(std::span<const std::uint8_t>(out.data(), n), to);
  }
  // Every other type is not for the relay.
}

}  // namespace kestrune::devlobby
