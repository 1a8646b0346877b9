#include "support/udp_peer.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "tunnel/datagram.h"

namespace devlobby_test {

using namespace kestrune;

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <class Encode>
std::string encoded(Encode encode) {
  std::array<std::uint8_t, 2048> buf{};
  std::size_t n = encode(std::span<std::uint8_t>(buf));
  if (n == 0) std::abort();  // a test asked for a datagram the format cannot hold
  return std::string(reinterpret_cast<const char*>(buf.data()), n);
}

}  // namespace

UdpPeer::UdpPeer(std::chrono::milliseconds wait) {
  auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
  if (!s || !s->set_receive_timeout(wait)) std::abort();
  socket_ = std::move(*s);
}

std::uint16_t UdpPeer::port() const {
  auto a = socket_.local_address();
  return a ? a->port() : 0;
}

void UdpPeer::send(std::uint16_t to_port, const std::string& bytes) const {
  (void)socket_.send_to(bytes_of(bytes), SocketAddress::loopback_v4(to_port));
}

std::optional<std::pair<std::string, std::uint16_t>> UdpPeer::receive() const {
  std::array<std::uint8_t, 2048> buf{};
  ReceiveResult r = socket_.receive(buf);
  if (!r.ok()) return std::nullopt;
  return std::pair{std::string(reinterpret_cast<const char*>(buf.data()), r.size), r.from.port()};
}

std::string register_datagram(std::uint64_t key, const SocketAddress& own) {
  return encoded([&](std::span<std::uint8_t> out) { return tunnel::encode_register(out, key, own); });
}

std::string relay_datagram(std::uint64_t key, std::uint8_t dest, const std::string& payload) {
  // Built by hand past the format's limit, so tests can offer the relay oversized data.
  if (payload.size() > tunnel::kMaxPayload) {
    std::string d = relay_datagram(key, dest, "");
    return d + payload;
  }
  return encoded(
      [&](std::span<std::uint8_t> out) { return tunnel::encode_relay_data(out, key, dest, bytes_of(payload)); });
}

std::string registered_datagram() {
  return encoded([](std::span<std::uint8_t> out) { return tunnel::encode_registered(out); });
}

std::string relayed_datagram(std::uint8_t source, const std::string& payload) {
  return encoded(
      [&](std::span<std::uint8_t> out) { return tunnel::encode_relayed_data(out, source, bytes_of(payload)); });
}

}  // namespace devlobby_test
