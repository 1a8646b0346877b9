#include "net/socket_address.h"

#include <charconv>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace kestrune {

SocketAddress SocketAddress::v4(std::array<std::uint8_t, 4> ip, std::uint16_t port) {
  SocketAddress a;
  a.family_ = Family::V4;
  std::memcpy(a.ip_.data(), ip.data(), 4);
  a.port_ = port;
  return a;
}

SocketAddress SocketAddress::v4(std::uint32_t ip, std::uint16_t port) {
  return v4({static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
             static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)},
            port);
}

SocketAddress SocketAddress::v6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::uint32_t scope) {
  SocketAddress a;
  a.family_ = Family::V6;
  a.ip_ = ip;
  a.port_ = port;
  a.scope_ = scope;
  return a;
}

namespace {
std::optional<std::uint16_t> parse_port(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}
}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    in6_addr a6{};
    if (host.find('%') != std::string::npos) return std::nullopt;
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), &a6, 16);
    return v6(b, *port);
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  // inet_pton accepts only the four-part dotted form, which is what a socket address is.
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> b{};
  std::memcpy(b.data(), &a4, 4);
  return v4(b, *port);
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &in.sin_addr, 4);
    return v4(b, ntohs(in.sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, sa, sizeof in6);
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return v6(b, ntohs(in6.sin6_port), in6.sin6_scope_id);
  }
  return std::nullopt;
}

int SocketAddress::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (family_ == Family::V4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port_);
    std::memcpy(&in.sin_addr, ip_.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return static_cast<int>(sizeof in);
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port_);
  std::memcpy(&in6.sin6_addr, ip_.data(), 16);
  in6.sin6_scope_id = scope_;
  std::memcpy(&out, &in6, sizeof in6);
  return static_cast<int>(sizeof in6);
}

std::string SocketAddress::ip_string() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (family_ == Family::V4) {
    inet_ntop(AF_INET, ip_.data(), buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, ip_.data(), buf, sizeof buf);
  }
  return buf;
}

std::string SocketAddress::to_string() const {
  if (family_ == Family::V4) return ip_string() + ":" + std::to_string(port_);
  return "[" + ip_string() + "]:" + std::to_string(port_);
}

std::uint32_t SocketAddress::v4_host_order() const {
  return (std::uint32_t(ip_[0]) << 24) | (std::uint32_t(ip_[1]) << 16) | (std::uint32_t(ip_[2]) << 8) | ip_[3];
}

bool SocketAddress::is_loopback() const {
  if (family_ == Family::V4) return ip_[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoop{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip_ == kLoop;
}

bool SocketAddress::is_private() const {
  if (family_ == Family::V4)
    return ip_[0] == 10 || (ip_[0] == 172 && (ip_[1] & 0xf0) == 16) || (ip_[0] == 192 && ip_[1] == 168);
  return (ip_[0] & 0xfe) == 0xfc;
}

}  // namespace kestrune
