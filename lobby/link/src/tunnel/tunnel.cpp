#include "tunnel/tunnel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "net/udp_socket.h"
#include "tunnel/datagram.h"

namespace kestrune::tunnel {

using Clock = std::chrono::steady_clock;

namespace {

struct PeerState {
  // Fixed at open; read without the lock.
  std::uint8_t slot = 0;
  std::uint16_t local_port = 0;
  UdpSocket local;

  // Set by tunnel-remote once game data from this peer has arrived; atomic, no lock.
  std::atomic<bool> heard{false};

  // Everything below is shared between the threads and sits behind `mutex`.
  mutable std::mutex mutex;
  std::optional<SocketAddress> game_address;
  std::optional<SocketAddress> direct_address;
  std::vector<SocketAddress> known;  // candidates handed over plus sources of valid probes
  std::optional<Clock::time_point> probe_start;
  PeerPath path = PeerPath::Probing;

  // Caller holds `mutex`.
  void add_known(const SocketAddress& a) {
    if (std::find(known.begin(), known.end(), a) == known.end()) known.push_back(a);
  }
};

}  // namespace

struct TunnelState {
  UdpSocket remote;
  SocketAddress own_candidate;
  std::optional<SocketAddress> relay;
  std::uint64_t key = 0;
  std::uint8_t own_slot = 0;
  bool host_mode = false;
  std::chrono::milliseconds probe_window{};
  TunnelTiming timing;
  std::vector<std::unique_ptr<PeerState>> peers;

  std::atomic<bool> registered{false};
  std::atomic<bool> stop{false};
  // Lets close cut tunnel-control's sleep short; the receivers wake on their time-out.
  std::mutex wake_mutex;
  std::condition_variable wake;

  PeerState* find(std::uint8_t slot) const {
    for (const auto& p : peers) {
      if (p->slot == slot) return p.get();
    }
    return nullptr;
  }

  // Sleeps up to `d`; false once the tunnel is closing.
  bool nap(std::chrono::milliseconds d) {
    std::unique_lock lock(wake_mutex);
    return !wake.wait_for(lock, d, [&] { return stop.load(); });
  }
};

namespace {

void send_payload_to_game(const PeerState& peer, std::span<const std::uint8_t> payload) {
  std::optional<SocketAddress> game;
  {
    std::lock_guard lock(peer.mutex);
    game = peer.game_address;
  }
  if (!game) return;  // the game has not spoken yet; nowhere to deliver
  (void)peer.local.send_to(payload, *game);
}

void run_remote(std::shared_ptr<TunnelState> s) {
  set_current_thread_name("tunnel-remote");
  std::array<std::uint8_t, kReceiveBufferSize> buf;
  std::array<std::uint8_t, kProbeSize> reply;
  while (!s->stop.load()) {
    ReceiveResult r = s->remote.receive(buf);
    if (!r.ok()) {
      // A lasting failure must not turn into a busy loop.
      if (r.status == IoStatus::Failed) s->nap(std::chrono::milliseconds(10));
      continue;
    }
    auto datagram = decode(std::span<const std::uint8_t>(buf.data(), r.size));
    if (!datagram) continue;
    const SocketAddress& from = r.from;

    if (std::holds_alternative<Registered>(*datagram)) {
      if (s->relay && from == *s->relay) s->registered.store(true);
    } else if (auto* probe = std::get_if<Probe>(&*datagram)) {
      if (probe->key != s->key) continue;
      PeerState* peer = s->find(probe->slot);
      if (!peer) continue;
      {
        std::lock_guard lock(peer->mutex);
        peer->add_known(from);
      }
      std::size_t n = encode_probe_reply(reply, s->key, s->own_slot);
      (void)s->remote.send_to(std::span(reply.data(), n), from);
    } else if (auto* pr = std::get_if<ProbeReply>(&*datagram)) {
      if (pr->key != s->key) continue;
      PeerState* peer = s->find(pr->slot);
      if (!peer) continue;
      std::lock_guard lock(peer->mutex);
      peer->add_known(from);
      if (!s->host_mode) {
        if (!peer->direct_address) peer->direct_address = from;  // the first reply wins
        peer->path = PeerPath::Direct;
      }
    } else if (auto* dd = std::get_if<DirectData>(&*datagram)) {
      PeerState* sender = nullptr;
      for (const auto& p : s->peers) {
        std::lock_guard lock(p->mutex);
        if (std::find(p->known.begin(), p->known.end(), from) != p->known.end()) {
          sender = p.get();
          if (s->host_mode) {
            // The host answers wherever the joiner's data comes from.
            p->direct_address = from;
            p->path = PeerPath::Direct;
          }
          break;
        }
      }
      if (sender) {
        sender->heard.store(true);
        send_payload_to_game(*sender, dd->payload);
      }
    } else if (auto* rd = std::get_if<RelayedData>(&*datagram)) {
      if (!s->relay || from != *s->relay) continue;
      PeerState* peer = s->find(rd->slot);
      if (peer) {
        peer->heard.store(true);
        send_payload_to_game(*peer, rd->payload);
      }
    }
    // Register and Relay data are for the relay, not for a launcher.
  }
}

void run_control(std::shared_ptr<TunnelState> s) {
  set_current_thread_name("tunnel-control");
  std::array<std::uint8_t, kRegisterSize> reg;
  std::array<std::uint8_t, kProbeSize> probe;
  const std::size_t reg_len = encode_register(reg, s->key, s->own_candidate);
  const std::size_t probe_len = encode_probe(probe, s->key, s->own_slot);
  auto next_register = Clock::now();
  std::vector<SocketAddress> targets;
  do {
    auto now = Clock::now();
    if (now >= next_register && s->relay) {
      (void)s->remote.send_to(std::span(reg.data(), reg_len), *s->relay);
      next_register = now + (s->registered.load() ? s->timing.reregister_interval : s->timing.tick);
    }
    for (const auto& p : s->peers) {
      targets.clear();
      {
        std::lock_guard lock(p->mutex);
        if (!p->probe_start) continue;
        if (now - *p->probe_start < s->probe_window) {
          targets = p->known;
        } else if (!s->host_mode && p->path == PeerPath::Probing) {
          p->path = PeerPath::Relayed;
        }
      }
      for (const auto& t : targets) (void)s->remote.send_to(std::span(probe.data(), probe_len), t);
    }
  } while (s->nap(s->timing.tick));
}

void run_local(std::shared_ptr<TunnelState> s, PeerState* peer) {
  set_current_thread_name("tunnel-local");
  // The game's datagram is read straight behind room for the longest header, so either
  // header can be written in front of it without copying the payload.
  std::array<std::uint8_t, kRelayDataHeader + kMaxPayload> buf;
  const auto payload_area = std::span(buf).subspan(kRelayDataHeader, kMaxPayload);
  while (!s->stop.load()) {
    ReceiveResult r = peer->local.receive(payload_area);
    if (!r.ok()) {
      // Oversized game datagrams arrive as Truncated and are not carried.
      if (r.status == IoStatus::Failed) s->nap(std::chrono::milliseconds(10));
      continue;
    }
    std::optional<SocketAddress> direct;
    {
      std::lock_guard lock(peer->mutex);
      LocalSender verdict = judge_local_sender(r.from, peer->game_address);
      if (verdict == LocalSender::Drop) continue;
      if (verdict == LocalSender::AcceptAsGame) peer->game_address = r.from;
      direct = peer->direct_address;
    }
    const auto payload = payload_area.first(r.size);
    if (direct) {
      auto out = std::span(buf).subspan(kRelayDataHeader - kDirectHeader);
      std::size_t n = encode_direct_data(out, payload);
      (void)s->remote.send_to(out.first(n), *direct);
    } else if (s->relay) {
      std::size_t n = encode_relay_data(buf, s->key, peer->slot, payload);
      (void)s->remote.send_to(std::span(buf).first(n), *s->relay);
    }
    // Without a relay address the datagram has nowhere to go ("no addresses to send data to").
  }
}

}  // namespace

LocalSender judge_local_sender(const SocketAddress& from, const std::optional<SocketAddress>& game_address) {
  if (!from.is_loopback()) return LocalSender::Drop;
  if (!game_address) return LocalSender::AcceptAsGame;
  return *game_address == from ? LocalSender::Accept : LocalSender::Drop;
}

Result<Tunnel> Tunnel::open(TunnelSettings settings) {
  auto state = std::make_shared<TunnelState>();

  auto remote = UdpSocket::bind(settings.remote_bind);
  if (!remote) return std::unexpected(remote.error());
  state->remote = std::move(*remote);
  if (auto r = state->remote.set_receive_timeout(settings.timing.socket_timeout); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = state->remote.ignore_unreachable_replies(); !r) return std::unexpected(r.error());
  auto remote_local = state->remote.local_address();
  if (!remote_local) return std::unexpected(remote_local.error());

  if (!settings.relay) return fail(std::string("could not resolve to any addresses"));

  {
    // The system picks the route towards the lobby when a UDP socket is connected; no
    // datagram leaves. Its local address is what peers can reach us at.
    SocketAddress from = settings.remote_bind.is_loopback() ? SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0)
                                                            : SocketAddress::v6({}, 0);
    if (settings.relay->is_v4()) {
      from = SocketAddress::v4(settings.remote_bind.is_v4() ? settings.remote_bind.v4_host_order() : 0, 0);
    }
    auto route = UdpSocket::bind(from);
    if (!route) return std::unexpected(route.error());
    if (auto r = route->connect(*settings.relay); !r) return std::unexpected(r.error());
    auto own = route->local_address();
    if (!own) return std::unexpected(own.error());
    if (!own->is_v4()) return fail(std::string("the tunnel needs an IPv4 route to the lobby"));
    state->own_candidate = SocketAddress::v4(own->v4_host_order(), remote_local->port());
  }

  for (const auto& entry : settings.peers) {
    auto peer = std::make_unique<PeerState>();
    peer->slot = entry.slot;
    peer->game_address = entry.game_address;
    auto local = UdpSocket::bind(SocketAddress::loopback_v4(entry.local_port));
    if (!local) return std::unexpected(local.error());
    peer->local = std::move(*local);
    if (auto r = peer->local.set_receive_timeout(settings.timing.socket_timeout); !r) {
      return std::unexpected(r.error());
    }
    // The local game may not listen yet; its port-unreachable replies must not stop the reader.
    if (auto r = peer->local.ignore_unreachable_replies(); !r) return std::unexpected(r.error());
    auto bound = peer->local.local_address();
    if (!bound) return std::unexpected(bound.error());
    peer->local_port = bound->port();
    state->peers.push_back(std::move(peer));
  }

  state->relay = settings.relay;
  state->key = settings.match_key;
  state->own_slot = settings.own_slot;
  state->host_mode = settings.host_mode;
  state->probe_window = settings.probe_window;
  state->timing = settings.timing;

  Tunnel t;
  t.state_ = state;
  try {
    t.threads_.emplace_back(run_remote, state);
    t.threads_.emplace_back(run_control, state);
    for (const auto& p : state->peers) t.threads_.emplace_back(run_local, state, p.get());
  } catch (const std::system_error& e) {
    t.close();
    return fail(std::string(e.what()));
  }
  return t;
}

Tunnel::Tunnel(Tunnel&&) noexcept = default;

Tunnel& Tunnel::operator=(Tunnel&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
    threads_ = std::move(other.threads_);
  }
  return *this;
}

Tunnel::~Tunnel() { close(); }

void Tunnel::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->wake_mutex);
    state_->stop.store(true);
  }
  state_->wake.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // Only now, with every thread gone, may the sockets close under them.
  state_->remote.close();
  for (const auto& p : state_->peers) p->local.close();
}

void Tunnel::hand_over_candidates(std::uint8_t peer_slot, const std::vector<SocketAddress>& candidates) {
  if (!state_) return;
  PeerState* peer = state_->find(peer_slot);
  if (!peer) return;
  std::lock_guard lock(peer->mutex);
  for (const auto& c : candidates) peer->add_known(c);
  if (!candidates.empty() && !peer->probe_start) peer->probe_start = Clock::now();
}

std::optional<std::uint16_t> Tunnel::local_port(std::uint8_t peer_slot) const {
  if (!state_) return std::nullopt;
  PeerState* peer = state_->find(peer_slot);
  if (!peer) return std::nullopt;
  return peer->local_port;
}

std::optional<PeerPath> Tunnel::path(std::uint8_t peer_slot) const {
  if (!state_) return std::nullopt;
  PeerState* peer = state_->find(peer_slot);
  if (!peer) return std::nullopt;
  std::lock_guard lock(peer->mutex);
  return peer->path;
}

bool Tunnel::heard_from(std::uint8_t peer_slot) const {
  if (!state_) return false;
  PeerState* peer = state_->find(peer_slot);
  return peer && peer->heard.load();
}

bool Tunnel::registered() const { return state_ && state_->registered.load(); }

SocketAddress Tunnel::own_candidate() const { return state_ ? state_->own_candidate : SocketAddress{}; }

}  // namespace kestrune::tunnel
