#include "platform/resolve.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace kestrune {

std::optional<SocketAddress> resolve_ipv4(const std::string& host, std::uint16_t port) {
#ifdef _WIN32
  // The resolver needs Winsock started once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
#endif
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  std::optional<SocketAddress> found;
  for (addrinfo* ai = list; ai && !found; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    found = SocketAddress::from_sockaddr(ai->ai_addr);
  }
  freeaddrinfo(list);
  if (found) found->set_port(port);
  return found;
}

}  // namespace kestrune
