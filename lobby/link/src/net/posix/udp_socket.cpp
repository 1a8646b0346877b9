#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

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

Result<void> UdpSocket::set_nonblocking() {
  int flags = ::fcntl(handle_, F_GETFL);
  if (flags < 0 || ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_message(errno));
  return {};
}

Result<void> UdpSocket::set_receive_buffer(std::size_t bytes) {
  int n = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVBUF, &n, sizeof n) != 0) return fail(system_message(errno));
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

// One system call for a whole batch each way (recvmmsg and sendmmsg are Linux's).

Result<std::size_t> UdpSocket::receive_waiting(std::span<ReceivedDatagram> slots) const {
  const std::size_t want = std::min(slots.size(), kMaxBatch);
  std::array<mmsghdr, kMaxBatch> msgs{};
  std::array<iovec, kMaxBatch> iovs{};
  std::array<sockaddr_storage, kMaxBatch> names{};
  std::size_t filled = 0;
  while (filled < want) {
    const std::size_t n = want - filled;
    for (std::size_t i = 0; i < n; ++i) {
      auto& slot = slots[filled + i];
      iovs[i] = {slot.buffer.data(), slot.buffer.size()};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::recvmmsg(handle_, msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      int code = errno;
      if (code == EINTR) continue;
      IoStatus st = status_of(code);
      if (st == IoStatus::TimedOut) break;
      // A refusal reported for an earlier send is consumed by this call; read on.
      if (st == IoStatus::ConnectionRefused || st == IoStatus::ConnectionReset) continue;
      if (filled > 0) break;  // what was read is kept; the failure shows on the next call
      return fail(system_message(code));
    }
    if (got == 0) break;
    // Keep the datagrams that fit and came from an IP address, packed at the front.
    std::size_t kept = filled;
    for (int i = 0; i < got; ++i) {
      if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
      auto from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&names[i]));
      if (!from) continue;
      auto& slot = slots[kept];
      if (kept != filled + static_cast<std::size_t>(i)) {
        std::copy_n(slots[filled + i].buffer.data(), msgs[i].msg_len, slot.buffer.data());
      }
      slot.size = msgs[i].msg_len;
      slot.from = *from;
      ++kept;
    }
    const bool drained = static_cast<std::size_t>(got) < n;
    filled = kept;
    if (drained) break;
  }
  return filled;
}

std::size_t UdpSocket::send_each(std::span<const OutgoingDatagram> datagrams) const {
  std::size_t sent = 0;
  std::array<mmsghdr, kMaxBatch> msgs{};
  std::array<iovec, kMaxBatch> iovs{};
  std::array<sockaddr_storage, kMaxBatch> names{};
  while (!datagrams.empty()) {
    const std::size_t n = std::min(datagrams.size(), kMaxBatch);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& d = datagrams[i];
      iovs[i] = {const_cast<std::uint8_t*>(d.data.data()), d.data.size()};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.to.to_sockaddr(names[i]));
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int got = ::sendmmsg(handle_, msgs.data(), static_cast<unsigned>(n), MSG_NOSIGNAL);
    if (got < 0 && errno == EINTR) continue;
    // The first datagram not sent failed: drop it and go on behind it.
    std::size_t done = got > 0 ? static_cast<std::size_t>(got) : 0;
    sent += done;
    datagrams = datagrams.subspan(std::min(datagrams.size(), done < n ? done + 1 : done));
  }
  return sent;
}


Result<bool> UdpSocket::wait_readable(std::span<const UdpSocket* const> sockets, std::chrono::milliseconds timeout,
                                      std::span<char> ready) {
  // A loop calls this for every wake-up: no allocation for the usual handful of sockets.
  std::array<pollfd, 16> few{};
  std::vector<pollfd> many;
  std::span<pollfd> fds(few.data(), sockets.size());
  if (sockets.size() > few.size()) {
    many.resize(sockets.size());
    fds = many;
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = {sockets[i]->handle_, POLLIN, 0};
  const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30));
  int n;
  do {
    n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), ms);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(system_message(errno));
  for (std::size_t i = 0; i < sockets.size() && i < ready.size(); ++i) ready[i] = fds[i].revents != 0;
  return n > 0;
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
