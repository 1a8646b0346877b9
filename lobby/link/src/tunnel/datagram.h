// The tunnel's datagram format, spoken between launchers and by the lobby's relay: the first
// byte is the type, multi-byte integers are big-endian. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "net/socket_address.h"

namespace kestrune::tunnel {

enum class DatagramType : std::uint8_t {
  Register = 1,     // launcher -> relay: key, own IPv4 address, own port
  Registered = 2,   // relay -> launcher: type only
  Probe = 3,        // launcher -> every candidate of a peer: key, sender's slot
  ProbeReply = 4,   // launcher -> the source of a probe: key, sender's slot
  DirectData = 5,   // launcher -> a peer's direct address: game payload
  RelayData = 6,    // launcher -> relay: key, destination slot, game payload
  RelayedData = 7,  // relay -> launcher: source slot, game payload
};

// The largest game datagram carried; larger ones are dropped where they are read.
inline constexpr std::size_t kMaxPayload = 1400;
// Big enough for the largest datagram of the format (Relay data with a full payload).
inline constexpr std::size_t kReceiveBufferSize = 1410;

inline constexpr std::size_t kRegisterSize = 15;
inline constexpr std::size_t kRegisteredSize = 1;
inline constexpr std::size_t kProbeSize = 10;        // Probe and Probe reply
inline constexpr std::size_t kDirectHeader = 1;
inline constexpr std::size_t kRelayDataHeader = 10;
inline constexpr std::size_t kRelayedHeader = 2;

struct Register {
  std::uint64_t key = 0;
  SocketAddress address;  // always IPv4
  bool operator==(const Register&) const = default;
};
struct Registered {
  bool operator==(const Registered&) const = default;
};
struct Probe {
  std::uint64_t key = 0;
  std::uint8_t slot = 0;  // the sender's
  bool operator==(const Probe&) const = default;
};
struct ProbeReply {
  std::uint64_t key = 0;
  std::uint8_t slot = 0;  // the sender's
  bool operator==(const ProbeReply&) const = default;
};
// Payloads are views into the decoded buffer.
struct DirectData {
  std::span<const std::uint8_t> payload;
};
struct RelayData {
  std::uint64_t key = 0;
  std::uint8_t slot = 0;  // the destination
  std::span<const std::uint8_t> payload;
};
struct RelayedData {
  std::uint8_t slot = 0;  // the source
  std::span<const std::uint8_t> payload;
};

using Datagram = std::variant<Register, Registered, Probe, ProbeReply, DirectData, RelayData, RelayedData>;

// Reads one datagram. Nothing for an empty datagram, an unknown type, or a length the type
// does not allow: Register exactly 15 bytes, Registered 1, Probe and Probe reply 10; data
// types their header plus at most kMaxPayload bytes.
std::optional<Datagram> decode(std::span<const std::uint8_t> bytes);

// Encoders write into `out` and return the length written, or 0 when `out` is too small,
// the payload is longer than kMaxPayload, or (Register) the address is not IPv4.
// A payload may already sit in `out` at its place behind the header (it is moved, not
// assumed apart), so a reader can receive straight behind the header and encode in place.
std::size_t encode_register(std::span<std::uint8_t> out, std::uint64_t key, const SocketAddress& own);
std::size_t encode_registered(std::span<std::uint8_t> out);
std::size_t encode_probe(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t own_slot);
std::size_t encode_probe_reply(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t own_slot);
std::size_t encode_direct_data(std::span<std::uint8_t> out, std::span<const std::uint8_t> payload);
std::size_t encode_relay_data(std::span<std::uint8_t> out, std::uint64_t key, std::uint8_t destination_slot,
                              std::span<const std::uint8_t> payload);
std::size_t encode_relayed_data(std::span<std::uint8_t> out, std::uint8_t source_slot,
                                std::span<const std::uint8_t> payload);

}  // namespace kestrune::tunnel
