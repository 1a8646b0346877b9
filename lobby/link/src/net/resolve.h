// Host-name resolution through the system resolver (getaddrinfo). Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/socket_address.h"

namespace kestrune {

enum class AddressFamily { Any, V4 };

// The first address that `host` resolves to, with `port`: of any family or IPv4 only.
// `numeric_only` accepts a literal address and never asks the name servers. Nothing when
// the name does not resolve or has no address of the family.
std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port, AddressFamily family,
                                           bool numeric_only = false);

// The first IPv4 address that `host` resolves to, with `port`.
inline std::optional<SocketAddress> resolve_ipv4(const std::string& host, std::uint16_t port) {
  return resolve_first(host, port, AddressFamily::V4);
}

}  // namespace kestrune
