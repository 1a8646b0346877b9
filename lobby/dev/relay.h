// The dev lobby's UDP relay: one socket per match seat, so a datagram's seat is known by
// the port it arrives on. Each match speaks one format. Plain: a seat belongs to the first
// address that registers on it with the match key. Sealed: a seat belongs to the holder of
// its seat key, wherever its newest authentic Register came from. Registers are answered
// and reported, Relay data is forwarded as Relayed data (sealed: its inner part unopened).
// One receive thread per seat; open_match/close_match from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lobby.h"
#include "net/socket_address.h"
#include "net/udp_socket.h"
#include "platform/error.h"

namespace kestrune::devlobby {

struct RelaySettings {
  std::string host = "127.0.0.1";  // IPv4 address the seat sockets bind to
  // 0: every seat gets a free loopback UDP port as its game port, all distinct, so two
  // launchers on one machine never need the same one; otherwise seat N gets base + N.
  std::uint16_t game_port_base = 0;
};

class Relay final : public MatchNetwork {
 public:
  // Called from a seat's receive thread, with no relay lock held, after each valid Register.
  using OnRegister = std::function<void(std::uint64_t match, std::uint8_t slot, std::vector<SocketAddress>)>;

  static Result<std::unique_ptr<Relay>> start(RelaySettings settings, OnRegister on_register);
  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  Result<std::vector<SeatPorts>> open_match(std::uint64_t id, std::uint64_t key, std::size_t seats,
                                            const std::vector<tunnel::SecretKey>& seat_keys) override;
  // Never waits for the seat threads: the lobby calls this with its lock held, and a seat
  // thread may be waiting for that lock to report a Register.
  void close_match(std::uint64_t id) override;
  // Ends every thread and closes every socket; idempotent.
  void stop();

 private:
  // What a sealed seat's own thread knows of its holder's tunnel; that thread's alone.
  struct SealedSeat {
    tunnel::SecretKey seat_key;
    std::optional<std::uint64_t> session;  // the holder's newest session
    std::uint64_t register_counter = 0;    // the newest Register taken in it
    tunnel::SecretKey up, down;            // derived for that session
    std::vector<tunnel::ReplayWindow> windows;  // Relay data per destination slot
  };
  struct SeatSocket {
    UdpSocket socket;
    std::uint16_t port = 0;
    std::optional<SocketAddress> registered;  // the seat's owner; under MatchState::mutex
    SealedSeat sealed;
  };
  struct MatchState {
    std::uint64_t id = 0;
    std::uint64_t key = 0;
    bool sealed = false;
    std::vector<SeatSocket> seats;  // fixed once the threads run
    std::mutex mutex;
    std::atomic<bool> closed{false};
  };
  struct Running {
    std::shared_ptr<MatchState> state;
    std::vector<std::thread> threads;
  };

  Relay(RelaySettings settings, SocketAddress bind, OnRegister on_register);
  void serve(std::shared_ptr<MatchState> match, std::uint8_t slot);
  void handle(MatchState& match, std::uint8_t slot, std::span<const std::uint8_t> data, const SocketAddress& from);
  void handle_sealed(MatchState& match, std::uint8_t slot, std::span<const std::uint8_t> data,
                     const SocketAddress& from);
  void report(MatchState& match, std::uint8_t slot, const SocketAddress& inner, const SocketAddress& from);
  void reap();

  RelaySettings settings_;
  SocketAddress bind_;
  OnRegister on_register_;
  std::mutex mutex_;  // guards matches_, retired_
  std::condition_variable retired_wake_;
  std::map<std::uint64_t, Running> matches_;
  std::vector<std::thread> retired_;  // seat threads of closed matches, joined by the reaper
  std::atomic<bool> stop_{false};
  std::thread reaper_;
};

}  // namespace kestrune::devlobby
