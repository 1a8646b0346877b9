#include "tunnel/tunnel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <system_error>

#include "net/udp_socket.h"
#include "tunnel/datagram.h"

namespace kestrune::tunnel {

using Clock = std::chrono::steady_clock;

namespace {

// Each socket asks for this much receive queue, so a burst waits while the loop serves
// another socket instead of being dropped (the system may grant less).
constexpr std::size_t kSocketQueue = 1u << 20;

struct PeerState {
  // Fixed at open; read without the lock.
  std::uint8_t slot = 0;
  std::uint16_t local_port = 0;
  UdpSocket local;

  // Set by the loop once game data from this peer has arrived; atomic, no lock.
  std::atomic<bool> heard{false};

  // Shared between the loop and the owner's calls, behind `mutex`.
  mutable std::mutex mutex;
  std::vector<SocketAddress> known;  // candidates handed over plus sources of valid probes
  std::optional<Clock::time_point> probe_start;
  PeerPath path = PeerPath::Probing;

  // The loop's alone: read and written on its thread only, without the lock.
  std::optional<SocketAddress> game_address;
  std::optional<SocketAddress> direct_address;

  // Sealed tunnels: the keys towards and from this peer, and what has been seen from it.
  // The loop's alone; wiped at close.
  SecretKey pair_key;
  SecretKey send_key;            // own slot -> this peer, for this tunnel's session
  std::uint64_t send_counter = 0;
  std::optional<std::uint64_t> receive_session;  // the peer's newest session seen
  SecretKey receive_key;         // this peer -> own slot, for that session
  ReplayWindow window;

  // Caller holds `mutex`.
  void add_known(const SocketAddress& a) {
    if (std::find(known.begin(), known.end(), a) == known.end()) known.push_back(a);
  }
  // Takes `mutex` itself.
  bool knows(const SocketAddress& a) const {
    std::lock_guard lock(mutex);
    return std::find(known.begin(), known.end(), a) != known.end();
  }
};

}  // namespace

struct TunnelState {
  UdpSocket remote;
  UdpSocket wake;  // close sends itself a datagram here, so the loop need not time out to stop
  SocketAddress wake_address;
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

  // Sealed tunnels; fixed at open, wiped at close.
  bool sealed = false;
  bool relay_only = false;
  std::uint64_t session = 0;
  SecretKey up;    // launcher -> relay
  SecretKey down;  // relay -> launcher

  void wipe_keys() {
    up.wipe();
    down.wipe();
    for (auto& p : peers) {
      p->pair_key.wipe();
      p->send_key.wipe();
      p->receive_key.wipe();
    }
  }

  PeerState* find(std::uint8_t slot) const {
    for (const auto& p : peers) {
      if (p->slot == slot) return p.get();
    }
    return nullptr;
  }
};

namespace {

// The loop's buffers, allocated once: a batch from one socket is read, then forwarded with
// as few system calls as the system allows, payloads never copied.
class Forwarder {
 public:
  explicit Forwarder(TunnelState& s) : s_(s), to_game_(s.peers.size()) {
    for (std::size_t i = 0; i < kMaxBatch; ++i) {
      remote_slots_[i].buffer = remote_buffers_[i];
      // The game's datagram is read straight behind room for the longest header of the
      // tunnel's format, so either header can be written in front of it (and a sealed one's
      // tags behind it).
      local_slots_[i].buffer = std::span(local_buffers_[i]).subspan(header_room(), kMaxPayload);
    }
    for (auto& v : to_game_) v.reserve(kMaxBatch);
    out_.reserve(kMaxBatch);
    if (!s.sealed) {
      reg_len_ = encode_register(reg_, s.key, s.own_candidate);
      probe_len_ = encode_probe(probe_, s.key, s.own_slot);
    }
  }

  std::size_t header_room() const { return s_.sealed ? kSealedRelayHeader : kRelayDataHeader; }

  void run() {
    std::vector<const UdpSocket*> watched{&s_.wake, &s_.remote};
    for (const auto& p : s_.peers) watched.push_back(&p->local);
    std::vector<char> ready(watched.size(), 0);
    auto next_tick = Clock::now();
    while (!s_.stop.load()) {
      auto now = Clock::now();
      if (now >= next_tick) {
        control(now);
        next_tick = now + s_.timing.tick;
      }
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - now);
      auto woke = UdpSocket::wait_readable(watched, wait, ready);
      if (!woke) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a lasting failure must not spin
        continue;
      }
      if (!*woke) continue;
      if (ready[0]) (void)s_.wake.receive_waiting(remote_slots_);
      bool failed = ready[1] && !from_remote();
      for (std::size_t i = 0; i < s_.peers.size(); ++i) {
        if (ready[2 + i] && !from_game(*s_.peers[i])) failed = true;
      }
      if (failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // Registration and probing, once per tick.
  void control(Clock::time_point now) {
    if (now >= next_register_ && s_.relay) {
      if (s_.sealed) {
        // A relay-only tunnel tells the relay no address of its own.
        const SocketAddress own = s_.relay_only ? SocketAddress::v4(std::uint32_t{0}, 0) : s_.own_candidate;
        reg_len_ = seal_register(reg_, s_.up, s_.session, register_counter_++, own);
      }
      (void)s_.remote.send_to(std::span(reg_.data(), reg_len_), *s_.relay);
      next_register_ = now + (s_.registered.load() ? s_.timing.reregister_interval : s_.timing.tick);
    }
    if (s_.relay_only) return;  // nothing is probed: every path is the relay
    out_.clear();
    // Sealed probes differ per datagram (each its own counter); their buffers must not move
    // while out_ points into them.
    std::size_t probes = 0;
    for (const auto& p : s_.peers) {
      std::lock_guard lock(p->mutex);
      if (p->probe_start && now - *p->probe_start < s_.probe_window) probes += p->known.size();
    }
    if (s_.sealed && sealed_probes_.size() < probes) sealed_probes_.resize(probes);
    std::size_t used = 0;
    for (const auto& p : s_.peers) {
      std::lock_guard lock(p->mutex);
      if (!p->probe_start) continue;
      if (now - *p->probe_start < s_.probe_window) {
        for (const auto& t : p->known) {
          if (!s_.sealed) {
            out_.push_back({std::span(probe_.data(), probe_len_), t});
          } else if (used < sealed_probes_.size()) {
            auto& b = sealed_probes_[used++];
            std::size_t n = seal_probe(b, p->send_key, s_.own_slot, s_.session, p->send_counter++);
            out_.push_back({std::span(b.data(), n), t});
          }
        }
      } else if (!s_.host_mode && p->path == PeerPath::Probing) {
        p->path = PeerPath::Relayed;
      }
    }
    (void)s_.remote.send_each(out_);
  }

  // What arrived on the remote socket: control datagrams are answered, data goes to the game.
  bool from_remote() {
    auto got = s_.remote.receive_waiting(remote_slots_);
    if (!got) return false;
    out_.clear();
    for (auto& v : to_game_) v.clear();
    for (std::size_t i = 0; i < *got; ++i) {
      const ReceivedDatagram& d = remote_slots_[i];
      if (s_.sealed) {
        handle_sealed(d.buffer.first(d.size), d.from, i);
      } else if (auto datagram = decode(d.buffer.first(d.size))) {
        handle_remote(*datagram, d.from, i);
      }
    }
    (void)s_.remote.send_each(out_);
    for (std::size_t p = 0; p < s_.peers.size(); ++p) (void)s_.peers[p]->local.send_each(to_game_[p]);
    return true;
  }

  void handle_remote(const Datagram& datagram, const SocketAddress& from, std::size_t slot) {
    if (std::holds_alternative<Registered>(datagram)) {
      if (s_.relay && from == *s_.relay) s_.registered.store(true);
    } else if (auto* probe = std::get_if<Probe>(&datagram)) {
      if (probe->key != s_.key) return;
      PeerState* peer = s_.find(probe->slot);
      if (!peer) return;
      {
        std::lock_guard lock(peer->mutex);
        peer->add_known(from);
      }
      std::size_t n = encode_probe_reply(replies_[slot], s_.key, s_.own_slot);
      out_.push_back({std::span(replies_[slot].data(), n), from});
    } else if (auto* pr = std::get_if<ProbeReply>(&datagram)) {
      if (pr->key != s_.key) return;
      PeerState* peer = s_.find(pr->slot);
      if (!peer) return;
      std::lock_guard lock(peer->mutex);
      peer->add_known(from);
      if (!s_.host_mode) {
        if (!peer->direct_address) peer->direct_address = from;  // the first reply wins
        peer->path = PeerPath::Direct;
      }
    } else if (auto* dd = std::get_if<DirectData>(&datagram)) {
      for (std::size_t p = 0; p < s_.peers.size(); ++p) {
        PeerState& sender = *s_.peers[p];
        if (!sender.knows(from)) continue;
        if (s_.host_mode) {
          // The host answers wherever the joiner's data comes from.
          sender.direct_address = from;
          if (sender.path != PeerPath::Direct) {
            std::lock_guard lock(sender.mutex);
            sender.path = PeerPath::Direct;
          }
        }
        to_game(p, dd->payload);
        break;
      }
    } else if (auto* rd = std::get_if<RelayedData>(&datagram)) {
      if (!s_.relay || from != *s_.relay) return;
      for (std::size_t p = 0; p < s_.peers.size(); ++p) {
        if (s_.peers[p]->slot != rd->slot) continue;
        to_game(p, rd->payload);
        break;
      }
    }
    // Register and Relay data are for the relay, not for a launcher.
  }

  // A sealed datagram: nothing is believed before its tag is checked, and nothing is
  // checked twice (the replay window). Today's format is not spoken here.
  void handle_sealed(std::span<std::uint8_t> bytes, const SocketAddress& from, std::size_t slot) {
    auto v = parse_sealed(bytes);
    if (!v) return;
    switch (v->type) {
      case SealedType::Registered: {
        if (!s_.relay || from != *s_.relay || v->session != s_.session) return;
        // It must answer a Register this tunnel sent, newer than the last one answered.
        if (v->counter >= register_counter_ || (acknowledged_ && v->counter <= *acknowledged_)) return;
        if (!open_registered(*v, s_.down)) return;
        acknowledged_ = v->counter;
        s_.registered.store(true);
        return;
      }
      case SealedType::Probe: {
        if (s_.relay_only) return;  // an answer would tell the prober where this player is
        PeerState* peer = s_.find(v->from);
        if (!peer || !authentic(*peer, *v, [&](const SecretKey& k) { return open_probe(*v, k); })) return;
        {
          std::lock_guard lock(peer->mutex);
          peer->add_known(from);
        }
        std::size_t n = seal_probe_reply(replies_[slot], peer->send_key, s_.own_slot, s_.session,
                                         peer->send_counter++, v->session, v->counter);
        out_.push_back({std::span(replies_[slot].data(), n), from});
        return;
      }
      case SealedType::ProbeReply: {
        if (s_.relay_only) return;
        PeerState* peer = s_.find(v->from);
        if (!peer) return;
        std::optional<ProbeEcho> echo;
        if (!authentic(*peer, *v, [&](const SecretKey& k) {
              echo = open_probe_reply(*v, k);
              return echo.has_value();
            }))
          return;
        if (echo->session != s_.session) return;  // it answers no probe of this tunnel
        std::lock_guard lock(peer->mutex);
        peer->add_known(from);
        if (!s_.host_mode) {
          if (!peer->direct_address) peer->direct_address = from;  // the first reply wins
          peer->path = PeerPath::Direct;
        }
        return;
      }
      case SealedType::DirectData:
      case SealedType::RelayedData: {
        const bool relayed = v->type == SealedType::RelayedData;
        if (relayed && (!s_.relay || from != *s_.relay)) return;
        if (!relayed && s_.relay_only) return;
        std::size_t index = 0;
        while (index < s_.peers.size() && s_.peers[index]->slot != v->from) ++index;
        if (index == s_.peers.size()) return;
        PeerState& peer = *s_.peers[index];
        std::optional<std::span<const std::uint8_t>> payload;
        if (!authentic(peer, *v, [&](const SecretKey& k) {
              payload = open_data(*v, k, bytes);
              return payload.has_value();
            }))
          return;
        if (!relayed && s_.host_mode) {
          // The host answers wherever the joiner's authentic data comes from.
          peer.direct_address = from;
          std::lock_guard lock(peer.mutex);
          peer.add_known(from);
          peer.path = PeerPath::Direct;
        }
        to_game(index, *payload);
        return;
      }
      default:
        return;  // Register and Relay data are for the relay, not for a launcher
    }
  }

  // Checks a datagram of `peer` with the key of its session: the current one, or a newer
  // session's (the peer opened its tunnel again), which then becomes the current one. A
  // counter already seen, or too old for the window, and an older session are refused
  // before any key is tried.
  template <class Open>
  bool authentic(PeerState& peer, const SealedView& v, Open open) {
    if (peer.receive_session && v.session == *peer.receive_session) {
      if (!peer.window.fresh(v.counter) || !open(peer.receive_key)) return false;
      peer.window.mark(v.counter);
      return true;
    }
    if (peer.receive_session && v.session < *peer.receive_session) return false;
    SecretKey key = direction_key(peer.pair_key, peer.slot, s_.own_slot, v.session);
    if (!open(key)) return false;
    peer.receive_session = v.session;
    peer.receive_key = key;
    peer.window.reset();
    peer.window.mark(v.counter);
    return true;
  }

  void to_game(std::size_t p, std::span<const std::uint8_t> payload) {
    PeerState& peer = *s_.peers[p];
    peer.heard.store(true);
    if (!peer.game_address) return;  // the game has not spoken yet; nowhere to deliver
    to_game_[p].push_back({payload, *peer.game_address});
  }

  // What the local game sent to one peer's port: on to that peer, directly or by the relay.
  bool from_game(PeerState& peer) {
    auto got = peer.local.receive_waiting(local_slots_);
    if (!got) return false;
    out_.clear();
    for (std::size_t i = 0; i < *got; ++i) {
      const ReceivedDatagram& d = local_slots_[i];
      LocalSender verdict = judge_local_sender(d.from, peer.game_address);
      if (verdict == LocalSender::Drop) continue;
      if (verdict == LocalSender::AcceptAsGame) peer.game_address = d.from;
      auto& buf = local_buffers_[i];
      if (s_.sealed) {
        const auto payload = std::span<const std::uint8_t>(buf).subspan(kSealedRelayHeader, d.size);
        if (peer.direct_address) {
          auto packet = std::span(buf).subspan(kSealedRelayHeader - kSealedDataHeader);
          std::size_t n = seal_direct_data(packet, peer.send_key, s_.own_slot, s_.session, peer.send_counter++, payload);
          out_.push_back({packet.first(n), *peer.direct_address});
        } else if (s_.relay) {
          std::size_t n = seal_relay_data(buf, peer.send_key, s_.up, peer.slot, s_.own_slot, s_.session,
                                          peer.send_counter++, payload);
          out_.push_back({std::span(buf).first(n), *s_.relay});
        }
        continue;
      }
      const auto payload = std::span<const std::uint8_t>(buf).subspan(kRelayDataHeader, d.size);
      if (peer.direct_address) {
        auto packet = std::span(buf).subspan(kRelayDataHeader - kDirectHeader);
        std::size_t n = encode_direct_data(packet, payload);
        out_.push_back({packet.first(n), *peer.direct_address});
      } else if (s_.relay) {
        std::size_t n = encode_relay_data(buf, s_.key, peer.slot, payload);
        out_.push_back({std::span(buf).first(n), *s_.relay});
      }
      // Without a relay address the datagram has nowhere to go ("no addresses to send data to").
    }
    (void)s_.remote.send_each(out_);
    return true;
  }

  // Big enough for either format's largest datagram; a larger one is skipped as truncated.
  static constexpr std::size_t kRemoteBuffer = std::max(kReceiveBufferSize, kSealedMaxDatagram);

  TunnelState& s_;
  std::array<std::array<std::uint8_t, kRemoteBuffer>, kMaxBatch> remote_buffers_{};
  std::array<std::array<std::uint8_t, kSealedMaxDatagram>, kMaxBatch> local_buffers_{};
  std::array<std::array<std::uint8_t, std::max(kProbeSize, kSealedProbeReplySize)>, kMaxBatch> replies_{};
  std::vector<std::array<std::uint8_t, kSealedProbeSize>> sealed_probes_;
  std::uint64_t register_counter_ = 0;  // the next sealed Register's
  std::optional<std::uint64_t> acknowledged_;  // the newest Register the relay has answered
  std::array<ReceivedDatagram, kMaxBatch> remote_slots_{};
  std::array<ReceivedDatagram, kMaxBatch> local_slots_{};
  std::vector<OutgoingDatagram> out_;                    // on the remote socket
  std::vector<std::vector<OutgoingDatagram>> to_game_;  // per peer, on its local socket
  std::array<std::uint8_t, std::max(kRegisterSize, kSealedRegisterSize)> reg_{};
  std::array<std::uint8_t, kProbeSize> probe_{};
  std::size_t reg_len_ = 0;
  std::size_t probe_len_ = 0;
  Clock::time_point next_register_{};
};

void run_tunnel(std::shared_ptr<TunnelState> s) {
  set_current_thread_name("tunnel-loop");
  auto forwarder = std::make_unique<Forwarder>(*s);  // about 90 KiB of buffers: not on the stack
  forwarder->run();
}

// A socket the loop watches: never blocks it, and has room for bursts.
Result<void> prepare_watched(UdpSocket& socket) {
  if (auto r = socket.set_nonblocking(); !r) return r;
  if (auto r = socket.set_receive_buffer(kSocketQueue); !r) return r;
  // The far end or the local game may not listen yet; their port-unreachable replies must
  // not stop the reader.
  return socket.ignore_unreachable_replies();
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
  if (auto r = prepare_watched(state->remote); !r) return std::unexpected(r.error());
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

  const bool sealed = settings.sealed.has_value();
  for (const auto& entry : settings.peers) {
    if (sealed && !entry.pair_key) return fail(std::string("a sealed tunnel needs a key for every peer"));
    if (!sealed && entry.pair_key) return fail(std::string("a plain tunnel takes no peer keys"));
  }
  if (sealed && !crypto_ready()) return fail(std::string("the sealed tunnel cannot run here"));
  if (sealed) {
    state->sealed = true;
    state->relay_only = settings.sealed->relay_only;
    state->session = new_session();
    state->up = up_key(settings.sealed->seat_key, state->session);
    state->down = down_key(settings.sealed->seat_key, state->session);
    settings.sealed->seat_key.wipe();
  }

  for (auto& entry : settings.peers) {
    auto peer = std::make_unique<PeerState>();
    peer->slot = entry.slot;
    peer->game_address = entry.game_address;
    if (sealed) {
      peer->pair_key = *entry.pair_key;
      peer->send_key = direction_key(*entry.pair_key, settings.own_slot, entry.slot, state->session);
      entry.pair_key->wipe();
      if (state->relay_only) peer->path = PeerPath::Relayed;
    }
    auto local = UdpSocket::bind(SocketAddress::loopback_v4(entry.local_port));
    if (!local) return std::unexpected(local.error());
    peer->local = std::move(*local);
    if (auto r = prepare_watched(peer->local); !r) return std::unexpected(r.error());
    auto bound = peer->local.local_address();
    if (!bound) return std::unexpected(bound.error());
    peer->local_port = bound->port();
    state->peers.push_back(std::move(peer));
  }

  auto wake = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!wake) return std::unexpected(wake.error());
  state->wake = std::move(*wake);
  if (auto r = state->wake.set_nonblocking(); !r) return std::unexpected(r.error());
  auto wake_address = state->wake.local_address();
  if (!wake_address) return std::unexpected(wake_address.error());
  state->wake_address = *wake_address;

  state->relay = settings.relay;
  state->key = settings.match_key;
  state->own_slot = settings.own_slot;
  state->host_mode = settings.host_mode;
  state->probe_window = settings.probe_window;
  state->timing = settings.timing;

  Tunnel t;
  t.state_ = state;
  try {
    t.thread_ = std::thread(run_tunnel, state);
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
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Tunnel::~Tunnel() { close(); }

void Tunnel::close() {
  if (!state_) return;
  if (thread_.joinable()) {
    state_->stop.store(true);
    const std::uint8_t wake_up[1] = {0};
    // Should this send fail, the loop still sees the flag at its next tick.
    (void)state_->wake.send_to(wake_up, state_->wake_address);
    thread_.join();
  }
  // Only now, with the thread gone, may the sockets close under it.
  state_->remote.close();
  state_->wake.close();
  for (const auto& p : state_->peers) p->local.close();
  state_->wipe_keys();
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

bool Tunnel::sealed() const { return state_ && state_->sealed; }

bool Tunnel::registered() const { return state_ && state_->registered.load(); }

SocketAddress Tunnel::own_candidate() const { return state_ ? state_->own_candidate : SocketAddress{}; }

}  // namespace kestrune::tunnel
