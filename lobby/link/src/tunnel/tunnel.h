// The UDP tunnel of a match: the local game's datagrams to the other players' launchers, direct
// or through the lobby's relay. One thread per tunnel waits on all of its sockets and forwards
// each datagram where it arrives. Open and close from the owning thread; queries from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_address.h"
#include "platform/error.h"
#include "tunnel/sealed.h"

namespace kestrune::tunnel {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kTick = 100ms;              // registration and probing run this often
inline constexpr std::chrono::milliseconds kReregisterInterval = 5000ms;  // once the relay has answered
inline constexpr std::chrono::milliseconds kDefaultProbeWindow = 5000ms;

struct TunnelTiming {
  std::chrono::milliseconds tick = kTick;
  std::chrono::milliseconds reregister_interval = kReregisterInterval;
};

struct PeerEntry {
  std::uint8_t slot = 0;
  std::uint16_t local_port = 0;                // loopback port for the game's datagrams to this peer; 0: any
  std::optional<SocketAddress> game_address;   // where the local game listens, when known in advance
  // The key this player shares with that peer alone: required by a sealed tunnel, refused
  // by a plain one (a tunnel never mixes the two formats).
  std::optional<SecretKey> pair_key;
};

// A sealed tunnel: every datagram authenticated and encrypted (tunnel/sealed.h).
struct SealedSettings {
  SecretKey seat_key;       // this player's credential at the relay
  // Relay only: no Register carries an own address, no candidate is probed and no probe is
  // answered; every peer's path is the relay from the start.
  bool relay_only = false;
};

struct TunnelSettings {
  std::optional<SocketAddress> relay;  // the lobby relay, already resolved; none: the open fails
  std::uint64_t match_key = 0;
  std::uint8_t own_slot = 0;
  std::vector<PeerEntry> peers;
  bool host_mode = false;
  std::chrono::milliseconds probe_window = kDefaultProbeWindow;
  // Where the remote socket is bound: all interfaces. Tests narrow it to loopback.
  SocketAddress remote_bind = SocketAddress::v4(std::uint32_t{0}, 0);
  TunnelTiming timing;
  // Set: the sealed format; none: today's plain format.
  std::optional<SealedSettings> sealed;
};

enum class PeerPath { Probing, Direct, Relayed };

struct TunnelState;

class Tunnel {
 public:
  // Binds the sockets and starts the tunnel's thread. The error is a sentence for the log:
  // "could not resolve to any addresses", "the tunnel needs an IPv4 route to the lobby",
  // "a sealed tunnel needs a key for every peer", "a plain tunnel takes no peer keys",
  // "the sealed tunnel cannot run here" (libsodium would not start), or the system's
  // message when a socket cannot be bound or set up.
  static Result<Tunnel> open(TunnelSettings settings);

  Tunnel(Tunnel&&) noexcept;
  Tunnel& operator=(Tunnel&&) noexcept;
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  ~Tunnel();  // closes

  // Adds the addresses not yet known for that peer; the first non-empty list starts probing.
  // Unknown slots are ignored.
  void hand_over_candidates(std::uint8_t peer_slot, const std::vector<SocketAddress>& candidates);

  // The loopback port the local game must send to for that peer; nothing for an unknown slot.
  std::optional<std::uint16_t> local_port(std::uint8_t peer_slot) const;
  std::optional<PeerPath> path(std::uint8_t peer_slot) const;
  // True once game data from that peer (direct or relayed) has been accepted; the host
  // shows from it which players are still missing. False for an unknown slot.
  bool heard_from(std::uint8_t peer_slot) const;
  // True once the relay has acknowledged a registration.
  bool registered() const;
  bool sealed() const;
  // The address this tunnel announces: the route towards the lobby with the remote port.
  SocketAddress own_candidate() const;

  // Wakes and ends the tunnel's thread, then closes every socket and wipes every key. Later
  // calls do nothing; the queries keep answering from the last state.
  void close();

 private:
  Tunnel() = default;
  std::shared_ptr<TunnelState> state_;
  std::thread thread_;
};

// What the tunnel does with a datagram from `from` on a peer's local port, given the game
// address known so far.
enum class LocalSender { Accept, AcceptAsGame, Drop };
LocalSender judge_local_sender(const SocketAddress& from, const std::optional<SocketAddress>& game_address);

}  // namespace kestrune::tunnel
