// Turning the typed "Friend's address" into the socket address a JOIN connects to.
// join_target is pure; resolve and resolve_within block while the resolver answers, so
// only job threads call them. Any thread otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "platform/error.h"

namespace kestrune {

// What the resolver is asked for.
struct JoinTarget {
  std::string host;
  std::uint16_t port = 0;
  bool numeric_only = false;  // a bracketed address literal: no name lookup
  bool operator==(const JoinTarget&) const = default;
};

// Trims Unicode white space, then: "[address]:port" or "[address]" (port 5888) is that
// address literal; otherwise, when the text after the first ':' is a decimal number (an
// optional '+', then digits) that fits in 16 bits, the text before it is the host and the
// number the port; otherwise the whole text is the host with port 5888.
JoinTarget join_target(std::string_view typed);

// The first address the system's resolver gives for the target (IPv4 or IPv6), or nothing.
std::optional<SocketAddress> resolve(const JoinTarget& target);

// How a JOIN looks its target up: resolve in the program, a stand-in in tests.
using JoinResolver = std::function<std::optional<SocketAddress>(const JoinTarget&)>;

// Runs `resolver` on a thread of its own and waits at most `limit` for its answer. A
// resolver that has not answered by then counts as not finding the target; its late
// answer is dropped when it comes (a silent name server is not ours to cut short).
std::optional<SocketAddress> resolve_within(JoinResolver resolver, JoinTarget target, std::chrono::milliseconds limit);

// The notice shown when the typed text does not resolve (What::NotAnAddress).
Error unresolved_address_notice(std::string_view typed);

}  // namespace kestrune
