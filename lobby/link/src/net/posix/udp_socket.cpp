#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrune {

namespace {

std::string system_message(int code) { return std::strerror(code); }

IoStatus status_of(int code) {
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return IoStatus::TimedOut;
    case ECONNREFUSED:
      return IoStatus::ConnectionRefused;
    case ECONNRESET:
      return IoStatus::ConnectionReset;
    default:
      return IoStatus::Failed;
  }
}

SendResult send_result(ssize_t n, int code) {
  if (n >= 0) return {IoStatus::Ok, {}};
  return {status_of(code), system_message(code)};
}

}  // namespace

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::is_open() const { return handle_ != kInvalid; }

void UdpSocket::close() {
  if (handle_ != kInvalid) {
    ::close(handle_);
    handle_ = kInvalid;
  }
}

Result<UdpSocket> UdpSocket::bind(const SocketAddress& local) {
  int family = local.is_v4() ? AF_INET : AF_INET6;
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return fail(system_message(errno));
  UdpSocket s(fd);
  if (!local.is_v4()) {
    // An IPv6 socket stays IPv6: no mapped IPv4 peers sneaking in through it.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  sockaddr_storage ss{};
  int len = local.to_sockaddr(ss);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0) {
    return fail(system_message(errno));
  }
  return s;
}

Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  auto ms = timeout.count() < 0 ? 0 : timeout.count();
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return fail(system_message(errno));
  }
  return {};
}

Result<void> UdpSocket::ignore_unreachable_replies() {
  if (handle_ == kInvalid) return fail(system_message(EBADF));
  return {};
}

Result<void> UdpSocket::connect(const SocketAddress& remote) {
  sockaddr_storage ss{};
  int len = remote.to_sockaddr(ss);
  if (::connect(handle_, reinterpret_cast<const sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0) {
    return fail(system_message(errno));
  }
  return {};
}

Result<SocketAddress> UdpSocket::local_address() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return fail(system_message(errno));
  }
  auto a = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!a) return fail(std::string("the socket has no IP address"));
  return *a;
}

SendResult UdpSocket::send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const {
  sockaddr_storage ss{};
  int len = to.to_sockaddr(ss);
  ssize_t n = ::sendto(handle_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&ss),
                       static_cast<socklen_t>(len));
  return send_result(n, errno);
}

SendResult UdpSocket::send(std::span<const std::uint8_t> data) const {
  ssize_t n = ::send(handle_, data.data(), data.size(), MSG_NOSIGNAL);
  return send_result(n, errno);
}

ReceiveResult UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  ReceiveResult r;
  sockaddr_storage ss{};
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_name = &ss;
  msg.msg_namelen = sizeof ss;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = ::recvmsg(handle_, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int code = errno;
    r.status = status_of(code);
    if (r.status != IoStatus::TimedOut) r.error = system_message(code);
    return r;
  }
  if (msg.msg_flags & MSG_TRUNC) {
    r.status = IoStatus::Truncated;
    r.error = "the datagram was larger than the buffer";
    return r;
  }
  auto from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!from) {
    r.status = IoStatus::Failed;
    r.error = "the datagram came from an address that is not IP";
    return r;
  }
  r.status = IoStatus::Ok;
  r.size = static_cast<std::size_t>(n);
  r.from = *from;
  return r;
}

void set_current_thread_name(std::string_view name) {
  char buf[16] = {0};
  std::size_t n = name.size() < 15 ? name.size() : 15;
  std::memcpy(buf, name.data(), n);
#if defined(__APPLE__)
  pthread_setname_np(buf);
#else
  pthread_setname_np(pthread_self(), buf);
#endif
}

}  // namespace kestrune
