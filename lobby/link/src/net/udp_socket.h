// A small UDP socket layer (bind, connect, send, receive with a time-out) over the system's
// sockets, plus naming the calling thread. One socket may be used by several threads at once.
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
  Result<SocketAddress> local_address() const;

  SendResult send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const;
  SendResult send(std::span<const std::uint8_t> data) const;  // connected sockets only
  ReceiveResult receive(std::span<std::uint8_t> buffer) const;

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
