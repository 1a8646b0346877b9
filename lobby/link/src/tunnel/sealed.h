// The sealed datagram format: the tunnel's datagrams authenticated and encrypted with
// libsodium's standard constructions, for matches whose lobby hands out credentials.
//
// Secrets (from the lobby, per match): each seat's seat key, shared by that player and the
// relay; and per pair of seats a pair key, shared by those two players only. Every opened
// tunnel picks a session (milliseconds since 1970 in the high 42 bits, 22 random bits), and
// each key it uses is derived for that session with keyed BLAKE2b, so a tunnel opened again
// in the same match never reuses a key and nonce:
//   direction key (i -> j) = BLAKE2b-256(key = pair key, "kestrune dir" | i | j | session)
//   up key   (launcher -> relay) = BLAKE2b-256(key = seat key, "kestrune up" | session)
//   down key (relay -> launcher) = BLAKE2b-256(key = seat key, "kestrune down" | session)
// Datagrams are sealed with ChaCha20-Poly1305 (IETF); the nonce is four bytes that keep the
// uses of one key apart and the sender's 64-bit counter. Layouts (big-endian):
//   17 Register     type | session 8 | counter 8 | own IPv4 4 | own port 2 | tag 16   (39)
//   18 Registered   type | session 8 | counter 8 (the Register's) | tag 16          (33)
//   19 Probe        type | from 1 | session 8 | counter 8 | tag 16                   (34)
//   20 Probe reply  type | from 1 | session 8 | counter 8 | sealed(probe's session 8,
//                   probe's counter 8) | tag 16                                       (50)
//   21 Direct data  type | from 1 | session 8 | counter 8 | sealed(payload) | tag 16
//   22 Relay data   type | destination 1 | [the Direct data bytes after the type] | relay tag 16
//   23 Relayed data type | [the Direct data bytes after the type]
// The inner part of data (from, session, counter, sealed payload, tag) is the same on all
// three data types, so the relay forwards it without holding a key that opens it. Pure
// functions and plain values; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "tunnel/datagram.h"

namespace kestrune::tunnel {

enum class SealedType : std::uint8_t {
  Register = 17,
  Registered = 18,
  Probe = 19,
  ProbeReply = 20,
  DirectData = 21,
  RelayData = 22,
  RelayedData = 23,
};

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
// from, session, counter: the clear part in front of a sealed body.
inline constexpr std::size_t kInnerHeader = 17;
inline constexpr std::size_t kSealedRegisterSize = 39;
inline constexpr std::size_t kSealedRegisteredSize = 33;
inline constexpr std::size_t kSealedProbeSize = 34;
inline constexpr std::size_t kSealedProbeReplySize = 50;
inline constexpr std::size_t kSealedDataHeader = 1 + kInnerHeader;       // Direct and Relayed data
inline constexpr std::size_t kSealedRelayHeader = 2 + kInnerHeader;      // Relay data
inline constexpr std::size_t kSealedDataOverhead = kSealedDataHeader + kTagSize;          // 34
inline constexpr std::size_t kSealedRelayOverhead = kSealedRelayHeader + 2 * kTagSize;    // 51
// The largest sealed datagram: Relay data with a full game payload (1,400 + 51).
inline constexpr std::size_t kSealedMaxDatagram = 1451;

// True once libsodium is ready in this process (initialised on the first call).
bool crypto_ready();

// A 32-byte secret that wipes itself (sodium_memzero) whenever a copy ends. Compared in
// constant time. Never printed: it has no text form but the lobby's hex.
class SecretKey {
 public:
  SecretKey() = default;  // all zero
  explicit SecretKey(std::span<const std::uint8_t, kKeySize> bytes);
  SecretKey(const SecretKey& other);
  SecretKey& operator=(const SecretKey& other);
  ~SecretKey();
  static SecretKey random();
  // Exactly 64 hexadecimal digits; nothing for anything else.
  static std::optional<SecretKey> from_hex(std::string_view hex);
  std::string to_hex() const;  // for the lobby that hands keys out; never for a log
  const std::uint8_t* data() const { return bytes_.data(); }
  void wipe();
  bool operator==(const SecretKey& other) const;

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

SecretKey direction_key(const SecretKey& pair, std::uint8_t from, std::uint8_t to, std::uint64_t session);
SecretKey up_key(const SecretKey& seat, std::uint64_t session);
SecretKey down_key(const SecretKey& seat, std::uint64_t session);

// A fresh session value: the wall clock's milliseconds since 1970 above 22 random bits, so a
// later tunnel of the same seat has a larger one than an earlier (unless the clock went back).
std::uint64_t new_session();

// The clear fields of a sealed datagram, read without a key. `body` is what the tag covers
// as ciphertext (empty for Register, Registered and Probe); `authenticated` is what it covers
// as additional data; `tag` the 16 bytes after the body.
struct SealedView {
  SealedType type = SealedType::Register;
  std::uint8_t from = 0;         // Probe, Probe reply and the data types
  std::uint8_t destination = 0;  // Relay data
  std::uint64_t session = 0;
  std::uint64_t counter = 0;
  SocketAddress address;         // Register: the launcher's own IPv4 address
  std::span<const std::uint8_t> body;
  std::span<const std::uint8_t> tag;
  // Relay data: the bytes of the inner datagram (from `from` through its tag) and the relay tag.
  std::span<const std::uint8_t> inner;
  std::span<const std::uint8_t> relay_tag;
};

// Reads the layout; nothing for a type outside 17-23 or a length the type does not allow
// (data: at most kMaxPayload bytes of payload).
std::optional<SealedView> parse_sealed(std::span<const std::uint8_t> bytes);

// Encoders write the whole datagram into `out` and return its length, or 0 when `out` is too
// small, the payload is longer than kMaxPayload, or (Register) the address is not IPv4. A
// data payload may already sit in `out` at its place (behind kSealedDataHeader, or
// kSealedRelayHeader for Relay data); it is then sealed in place.
std::size_t seal_register(std::span<std::uint8_t> out, const SecretKey& up, std::uint64_t session,
                          std::uint64_t counter, const SocketAddress& own);
std::size_t seal_registered(std::span<std::uint8_t> out, const SecretKey& down, std::uint64_t session,
                            std::uint64_t counter);
std::size_t seal_probe(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                       std::uint64_t session, std::uint64_t counter);
std::size_t seal_probe_reply(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                             std::uint64_t session, std::uint64_t counter, std::uint64_t probe_session,
                             std::uint64_t probe_counter);
std::size_t seal_direct_data(std::span<std::uint8_t> out, const SecretKey& direction, std::uint8_t from,
                             std::uint64_t session, std::uint64_t counter, std::span<const std::uint8_t> payload);
std::size_t seal_relay_data(std::span<std::uint8_t> out, const SecretKey& direction, const SecretKey& up,
                            std::uint8_t destination, std::uint8_t from, std::uint64_t session,
                            std::uint64_t counter, std::span<const std::uint8_t> payload);

// Openers check the tag with the given key. Register and Registered yield nothing but the
// verdict; Probe reply yields the probe it answers; data is opened in place in `datagram`
// (the bytes parse_sealed read) and yields the payload inside it.
bool open_register(const SealedView& v, const SecretKey& up);
bool open_registered(const SealedView& v, const SecretKey& down);
bool open_probe(const SealedView& v, const SecretKey& direction);
struct ProbeEcho {
  std::uint64_t session = 0;
  std::uint64_t counter = 0;
};
std::optional<ProbeEcho> open_probe_reply(const SealedView& v, const SecretKey& direction);
std::optional<std::span<const std::uint8_t>> open_data(const SealedView& v, const SecretKey& direction,
                                                       std::span<std::uint8_t> datagram);
// The relay's check of Relay data: the relay tag under the sender's up key.
bool check_relay_tag(const SealedView& v, const SecretKey& up);
// The relay's Relayed data from checked Relay data: the inner bytes behind the Relayed type,
// written to `out`; its length, or 0 when `out` is too small.
std::size_t relayed_from(const SealedView& relay_data, std::span<std::uint8_t> out);

// Which counters have been seen, so a replayed datagram is dropped while one that arrives
// out of order, within the last kReplayWindow counters of the highest, is still taken
// (the bitmap scheme of RFC 6479).
class ReplayWindow {
 public:
  static constexpr std::size_t kWords = 32;
  static constexpr std::uint64_t kWindow = (kWords - 1) * 64;  // 1,984 counters
  // Whether `counter` is new and inside the window. Checked before a tag is, marked after.
  bool fresh(std::uint64_t counter) const;
  void mark(std::uint64_t counter);
  void reset() { *this = ReplayWindow{}; }

 private:
  bool any_ = false;
  std::uint64_t top_ = 0;
  std::array<std::uint64_t, kWords> bits_{};
};

}  // namespace kestrune::tunnel
