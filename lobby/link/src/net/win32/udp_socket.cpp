#ifdef _WIN32
#include "net/udp_socket.h"
#include "net/win32/winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace kestrune {

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

namespace {

std::string system_message(int code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    out.assign(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
      out.pop_back();
    }
  }
  if (text) LocalFree(text);
  if (out.empty()) out = "system error";
  return out + " (os error " + std::to_string(code) + ")";
}

IoStatus status_of(int code) {
  switch (code) {
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK:
      return IoStatus::TimedOut;
    case WSAEMSGSIZE:
      return IoStatus::Truncated;
    case WSAECONNREFUSED:  // 10061
      return IoStatus::ConnectionRefused;
    case WSAECONNRESET:    // 10054
      return IoStatus::ConnectionReset;
    default:
      return IoStatus::Failed;
  }
}

SendResult send_result(int n) {
  if (n != SOCKET_ERROR) return {IoStatus::Ok, {}};
  int code = WSAGetLastError();
  return {status_of(code), system_message(code)};
}

}  // namespace

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_), timeout_(other.timeout_) {
  other.handle_ = kInvalid;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    timeout_ = other.timeout_;
    other.handle_ = kInvalid;
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::is_open() const { return handle_ != kInvalid; }

void UdpSocket::close() {
  if (handle_ != kInvalid) {
    ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = kInvalid;
  }
}

Result<UdpSocket> UdpSocket::bind(const SocketAddress& local) {
  start_winsock();
  int family = local.is_v4() ? AF_INET : AF_INET6;
  SOCKET s = ::WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(system_message(WSAGetLastError()));
  UdpSocket sock(static_cast<Handle>(s));
  // No other program may take over the port beside us.
  BOOL excl = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&excl), sizeof excl);
  if (!local.is_v4()) {
    DWORD one = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  sockaddr_storage ss{};
  int len = local.to_sockaddr(ss);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&ss), len) == SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  return sock;
}

Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  if (handle_ == kInvalid) return fail(system_message(WSAENOTSOCK));
  timeout_ = timeout.count() < 0 ? std::chrono::milliseconds(0) : timeout;
  return {};
}

Result<void> UdpSocket::ignore_unreachable_replies() {
  BOOL report = FALSE;
  DWORD returned = 0;
  if (::WSAIoctl(static_cast<SOCKET>(handle_), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
                 nullptr, nullptr) == SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  return {};
}

Result<void> UdpSocket::connect(const SocketAddress& remote) {
  sockaddr_storage ss{};
  int len = remote.to_sockaddr(ss);
  if (::connect(static_cast<SOCKET>(handle_), reinterpret_cast<const sockaddr*>(&ss), len) == SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  return {};
}

Result<void> UdpSocket::set_nonblocking() {
  u_long on = 1;
  if (::ioctlsocket(static_cast<SOCKET>(handle_), FIONBIO, &on) == SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  timeout_ = std::chrono::milliseconds(0);  // no select() in front of a receive either
  return {};
}

Result<void> UdpSocket::set_receive_buffer(std::size_t bytes) {
  int n = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
  if (::setsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&n), sizeof n) ==
      SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  return {};
}

Result<SocketAddress> UdpSocket::local_address() const {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr*>(&ss), &len) == SOCKET_ERROR) {
    return fail(system_message(WSAGetLastError()));
  }
  auto a = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
  if (!a) return fail(std::string("the socket has no IP address"));
  return *a;
}

SendResult UdpSocket::send_to(std::span<const std::uint8_t> data, const SocketAddress& to) const {
  sockaddr_storage ss{};
  int len = to.to_sockaddr(ss);
  int n = ::sendto(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(data.data()),
                   static_cast<int>(data.size()), 0, reinterpret_cast<const sockaddr*>(&ss), len);
  return send_result(n);
}

SendResult UdpSocket::send(std::span<const std::uint8_t> data) const {
  int n = ::send(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(data.data()),
                 static_cast<int>(data.size()), 0);
  return send_result(n);
}

ReceiveResult UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  ReceiveResult r;
  if (timeout_.count() > 0) {
    // A pending error (the reset or refusal after an unreachable reply) may be signalled
    // as an exception rather than as readable; either way recvfrom reports it.
    fd_set readable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(handle_), &readable);
    FD_SET(static_cast<SOCKET>(handle_), &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout_.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout_.count() % 1000) * 1000);
    int ready = ::select(0, &readable, nullptr, &failed, &tv);
    if (ready == 0) {
      // Wine keeps the refusal as the socket's pending error without waking select().
      int pending = 0;
      int len = sizeof pending;
      if (::getsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &len) == 0 &&
          pending != 0) {
        r.status = status_of(pending);
        r.error = system_message(pending);
        return r;
      }
      r.status = IoStatus::TimedOut;
      return r;
    }
    if (ready == SOCKET_ERROR) {
      int code = WSAGetLastError();
      r.status = status_of(code);
      r.error = system_message(code);
      return r;
    }
  }
  sockaddr_storage ss{};
  int len = sizeof ss;
  int n = ::recvfrom(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(buffer.data()),
                     static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n == SOCKET_ERROR) {
    int code = WSAGetLastError();
    r.status = status_of(code);
    if (r.status != IoStatus::TimedOut) r.error = system_message(code);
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

// Windows has no batch calls for datagrams: one recvfrom and one sendto each.

Result<std::size_t> UdpSocket::receive_waiting(std::span<ReceivedDatagram> slots) const {
  const std::size_t want = std::min(slots.size(), kMaxBatch);
  std::size_t filled = 0;
  while (filled < want) {
    auto& slot = slots[filled];
    sockaddr_storage ss{};
    int len = sizeof ss;
    int n = ::recvfrom(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(slot.buffer.data()),
                       static_cast<int>(slot.buffer.size()), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n == SOCKET_ERROR) {
      int code = WSAGetLastError();
      IoStatus st = status_of(code);
      if (st == IoStatus::TimedOut) break;
      // Too large for the buffer (and so read and discarded), or an unreachable report.
      if (st == IoStatus::Truncated || st == IoStatus::ConnectionRefused || st == IoStatus::ConnectionReset) continue;
      if (filled > 0) break;  // what was read is kept; the failure shows on the next call
      return fail(system_message(code));
    }
    auto from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
    if (!from) continue;
    slot.size = static_cast<std::size_t>(n);
    slot.from = *from;
    ++filled;
  }
  return filled;
}

std::size_t UdpSocket::send_each(std::span<const OutgoingDatagram> datagrams) const {
  std::size_t sent = 0;
  for (const auto& d : datagrams) sent += send_to(d.data, d.to).ok() ? 1 : 0;
  return sent;
}

Result<bool> UdpSocket::wait_readable(std::span<const UdpSocket* const> sockets, std::chrono::milliseconds timeout,
                                      std::span<char> ready) {
  std::array<WSAPOLLFD, 16> few{};
  std::vector<WSAPOLLFD> many;
  std::span<WSAPOLLFD> fds(few.data(), sockets.size());
  if (sockets.size() > few.size()) {
    many.resize(sockets.size());
    fds = many;
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = {static_cast<SOCKET>(sockets[i]->handle_), POLLRDNORM, 0};
  const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30));
  int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  if (n == SOCKET_ERROR) return fail(system_message(WSAGetLastError()));
  for (std::size_t i = 0; i < sockets.size() && i < ready.size(); ++i) ready[i] = fds[i].revents != 0;
  return n > 0;
}

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on; older systems simply keep no name.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static auto fn = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!fn) return;
  std::wstring wide(name.begin(), name.end());
  fn(GetCurrentThread(), wide.c_str());
}

}  // namespace kestrune
#endif
