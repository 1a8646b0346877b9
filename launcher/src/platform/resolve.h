// Host-name resolution through the system resolver (getaddrinfo). Blocking; any job thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/socket_address.h"

namespace kestrune {

// The first IPv4 address that `host` resolves to, with `port`; nothing when the name does
// not resolve or has no IPv4 address.
std::optional<SocketAddress> resolve_ipv4(const std::string& host, std::uint16_t port);

}  // namespace kestrune
