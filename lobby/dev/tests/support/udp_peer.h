// Test helper: a loopback UDP socket standing in for a launcher's tunnel, with the tunnel's
// own datagram encoders. One test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "net/socket_address.h"
#include "net/udp_socket.h"

namespace devlobby_test {

class UdpPeer {
 public:
  explicit UdpPeer(std::chrono::milliseconds wait = std::chrono::seconds(2));
  std::uint16_t port() const;
  kestrune::SocketAddress address() const { return kestrune::SocketAddress::loopback_v4(port()); }
  void send(std::uint16_t to_port, const std::string& bytes) const;
  // The next datagram and the port it came from; nothing when the wait passes.
  std::optional<std::pair<std::string, std::uint16_t>> receive() const;

 private:
  kestrune::UdpSocket socket_;
};

std::string register_datagram(std::uint64_t key, const kestrune::SocketAddress& own);
std::string relay_datagram(std::uint64_t key, std::uint8_t dest, const std::string& payload);
std::string registered_datagram();
std::string relayed_datagram(std::uint8_t source, const std::string& payload);

}  // namespace devlobby_test
