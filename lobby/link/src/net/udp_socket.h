// A small UDP socket layer (bind, connect, send, receive with a time-out, batches of what is
// waiting, waiting on several sockets) over the system's sockets, plus naming the calling
// thread. One socket may be used by several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "platform/error.h"

namespace kestrune {

// How one send or receive ended. Refused and reset are kept apart from other failures:
// on a connected socket they mean nothing listens at the other end.
enum class IoStatus : std::uint8_t {
  Ok,
  TimedOut,            // the receive time-out passed with nothing to read
  Truncated,           // the datagram was larger than the buffer; its contents are lost
  ConnectionRefused,   // ECONNREFUSED / WSAECONNREFUSED (10061)
  ConnectionReset,     // ECONNRESET / WSAECONNRESET (10054)
  Failed,              // any other system error; see `error`
};

struct ReceiveResult {
  IoStatus status = IoStatus::Failed;
  std::size_t size = 0;   // bytes written to the buffer when status is Ok
  SocketAddress from;     // the sender when status is Ok
  std::string error;      // the system's message when status is not Ok or TimedOut
  bool ok() const { return status == IoStatus::Ok; }
};

struct SendResult {
  IoStatus status = IoStatus::Failed;
  std::string error;
  bool ok() const { return status == IoStatus::Ok; }
};

// One slot of a batch receive: the caller's buffer, and what arrived in it.
struct ReceivedDatagram {
  std::span<std::uint8_t> buffer;
  std::size_t size = 0;
  SocketAddress from;
};

struct OutgoingDatagram {
  std::span<const std::uint8_t> data;
  SocketAddress to;
};

// The most datagrams one batch call moves; larger batches are cut to this.
inline constexpr std::size_t kMaxBatch = 32;

class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // A socket of the address's family bound to it (port 0: the system picks one).
  // The error is the system's message.
  static Result<UdpSocket> bind(const SocketAddress& local);

  bool is_open() const;
  void close();

  // Every later receive waits at most this long (0: wait forever).
  Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  // On Windows a UDP socket otherwise reports an ICMP port-unreachable reply to an earlier
  // send as a connection reset on the next receive; a socket that talks to many peers must
  // not stop on that. Elsewhere unconnected sockets never report it, so this does nothing.
  Result<void> ignore_unreachable_replies();
  Result<void> connect(const SocketAddress& remote);
  // Receives no longer wait: with nothing to read they end at once as TimedOut. For sockets
  // watched through wait_readable.
  Result<void> set_nonblocking();
  // Asks for a receive queue of this many bytes; the system may give less (its own cap).
  Result<void> set_receive_buffer(std::size_t bytes);
  Result<SocketAddress> local_address() const;

  SendResult send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const;
  SendResult send(std::span<const std::uint8_t> data) const;  // connected sockets only
  ReceiveResult receive(std::span<std::uint8_t> buffer) const;

  // Takes up to min(slots.size(), kMaxBatch) datagrams that are already waiting, in arrival
  // order, each into its slot's buffer, without waiting (the socket must be non-blocking).
  // Datagrams larger than their buffer and reports of unreachable peers are read and
  // skipped. The number of slots filled (0: nothing waits), or the system's message when
  // the socket itself fails.
  Result<std::size_t> receive_waiting(std::span<ReceivedDatagram> slots) const;
  // Sends every datagram, in order, in as few system calls as the system allows; one that
  // cannot be sent is dropped and the rest still go. The number sent.
  std::size_t send_each(std::span<const OutgoingDatagram> datagrams) const;

  // Waits at most `timeout` until one of `sockets` has a datagram or an error to read;
  // ready[i] (sized like `sockets`) tells which. False when the time passed with none.
  static Result<bool> wait_readable(std::span<const UdpSocket* const> sockets, std::chrono::milliseconds timeout,
                                    std::span<char> ready);

 private:
#ifdef _WIN32
  using Handle = std::uintptr_t;
  static constexpr Handle kInvalid = ~Handle{0};
#else
  using Handle = int;
  static constexpr Handle kInvalid = -1;
#endif
  explicit UdpSocket(Handle h) : handle_(h) {}
  Handle handle_ = kInvalid;
#ifdef _WIN32
  // Windows waits in select() for this long before each receive: a time-out through
  // SO_RCVTIMEO leaves the socket in an undefined state there.
  std::chrono::milliseconds timeout_{0};
#endif
};

// Names the calling thread where the system shows thread names (debuggers, /proc, ps).
// Names longer than 15 characters are cut there.
void set_current_thread_name(std::string_view name);

}  // namespace kestrune
