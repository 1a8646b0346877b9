// The dev lobby's UDP relay: one socket per match seat, so a datagram's seat is known by
// the port it arrives on. Register is answered and reported; Relay data is forwarded as
// Relayed data. One receive thread; open_match/close_match from any thread.
#pragma once

#include <atomic>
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
  // Called from the receive thread, with no relay lock held, after each valid Register.
  using OnRegister = std::function<void(std::uint64_t match, std::uint8_t slot, std::vector<SocketAddress>)>;

  static Result<std::unique_ptr<Relay>> start(RelaySettings settings, OnRegister on_register);
  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  Result<std::vector<SeatPorts>> open_match(std::uint64_t id, std::uint64_t key, std::size_t seats) override;
  void close_match(std::uint64_t id) override;
  // Ends the receive thread and closes every socket; idempotent.
  void stop();

 private:
  struct SeatSocket {
    int fd = -1;
    std::uint16_t port = 0;
    std::optional<SocketAddress> registered;
  };
  struct MatchSockets {
    std::uint64_t key = 0;
    std::vector<SeatSocket> seats;
  };

  Relay(RelaySettings settings, SocketAddress bind, OnRegister on_register);
  void run();
  void handle(int fd, const unsigned char* data, std::size_t size, const SocketAddress& from);

  RelaySettings settings_;
  SocketAddress bind_;
  OnRegister on_register_;
  std::mutex mutex_;
  std::map<std::uint64_t, MatchSockets> matches_;
  std::map<int, std::pair<std::uint64_t, std::uint8_t>> seat_of_fd_;
  std::vector<int> retired_;  // closed by the receive thread, which may still be polling them
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace kestrune::devlobby
