// IPv4 and IPv6 socket addresses: parsed from and printed as "1.2.3.4:5" and "[::1]:5",
// and converted to and from the system's sockaddr. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace kestrune {

class SocketAddress {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  SocketAddress() = default;
  static SocketAddress v4(std::array<std::uint8_t, 4> ip, std::uint16_t port);
  static SocketAddress v4(std::uint32_t ip_host_order, std::uint16_t port);
  static SocketAddress v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t scope = 0);
  static SocketAddress loopback_v4(std::uint16_t port) { return v4({127, 0, 0, 1}, port); }

  // "a.b.c.d:port" or "[v6]:port"; nothing else (no host names, no missing port).
  static std::optional<SocketAddress> parse(std::string_view text);
  // Reads a sockaddr_in / sockaddr_in6; nothing for other families.
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa);

  // Fills `out`; returns the length to pass to the system.
  int to_sockaddr(sockaddr_storage& out) const;
  std::string to_string() const;
  std::string ip_string() const;

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  std::uint16_t port() const { return port_; }
  void set_port(std::uint16_t p) { port_ = p; }
  const std::array<std::uint8_t, 16>& bytes() const { return ip_; }  // v4 in the first 4
  std::uint32_t v4_host_order() const;
  bool is_loopback() const;  // 127.0.0.0/8 or ::1
  bool is_private() const;   // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or fc00::/7

  bool operator==(const SocketAddress& o) const {
    return family_ == o.family_ && port_ == o.port_ && ip_ == o.ip_ && scope_ == o.scope_;
  }

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> ip_{};
  std::uint16_t port_ = 0;
  std::uint32_t scope_ = 0;
};

}  // namespace kestrune
