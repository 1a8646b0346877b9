#include "net/resolve.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/win32/winsock.h"

namespace kestrune {

std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port, AddressFamily family,
                                           bool numeric_only) {
  start_winsock();  // the resolver needs Winsock started once per process
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = family == AddressFamily::V4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) return std::nullopt;
  std::optional<SocketAddress> found;
  for (addrinfo* ai = list; ai && !found; ai = ai->ai_next) {
    if (family == AddressFamily::V4 && ai->ai_family != AF_INET) continue;
    found = SocketAddress::from_sockaddr(ai->ai_addr);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace kestrune
