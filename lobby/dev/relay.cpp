#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace kestrune::devlobby {

namespace {

// Datagram types and sizes of the tunnel's wire format (see the tunnel library).
constexpr unsigned char kRegister = 1;
constexpr unsigned char kRegistered = 2;
constexpr unsigned char kRelayData = 6;
constexpr unsigned char kRelayedData = 7;
constexpr std::size_t kRegisterSize = 15;
constexpr std::size_t kRelayHeader = 10;  // type, key, destination slot
constexpr std::size_t kPayloadMax = 1400;

std::uint64_t read_u64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

Error system_error(std::string what) { return Error(std::move(what), system_error_text(errno)); }

Result<int> bind_udp(const SocketAddress& at) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error("a UDP socket could not be made"));
  sockaddr_storage ss{};
  int len = at.to_sockaddr(ss);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len)) != 0) {
    Error e = system_error("a UDP socket could not be bound on " + at.to_string());
    ::close(fd);
    return fail(e);
  }
  return fd;
}

std::uint16_t local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  auto a = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
  return a ? a->port() : 0;
}

void send_to(int fd, const void* data, std::size_t size, const SocketAddress& to) {
  sockaddr_storage ss{};
  int len = to.to_sockaddr(ss);
  // Losses are normal for UDP; the tunnel repeats what matters.
  (void)::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
}

}  // namespace

Relay::Relay(RelaySettings settings, SocketAddress bind, OnRegister on_register)
    : settings_(std::move(settings)), bind_(bind), on_register_(std::move(on_register)) {}

Result<std::unique_ptr<Relay>> Relay::start(RelaySettings settings, OnRegister on_register) {
  auto bind = SocketAddress::parse(settings.host + ":0");
  if (!bind || !bind->is_v4()) return fail("the relay needs an IPv4 address to listen on, not " + settings.host);
  std::unique_ptr<Relay> relay(new Relay(std::move(settings), *bind, std::move(on_register)));
  relay->thread_ = std::thread([r = relay.get()] { r->run(); });
  return relay;
}

Relay::~Relay() { stop(); }

void Relay::stop() {
  if (stop_.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (int fd : retired_) ::close(fd);
  retired_.clear();
  for (auto& [id, m] : matches_)
    for (auto& s : m.seats) ::close(s.fd);
  matches_.clear();
  seat_of_fd_.clear();
}

Result<std::vector<SeatPorts>> Relay::open_match(std::uint64_t id, std::uint64_t key, std::size_t seats) {
  MatchSockets m;
  m.key = key;
  std::vector<SeatPorts> ports;
  auto undo = [&] {
    for (auto& s : m.seats) ::close(s.fd);
  };
  for (std::size_t i = 0; i < seats; ++i) {
    auto fd = bind_udp(bind_);
    if (!fd) {
      undo();
      return fail(fd.error().wrap("the relay could not open a seat"));
    }
    m.seats.push_back(SeatSocket{*fd, local_port(*fd), std::nullopt});
    ports.push_back(SeatPorts{m.seats.back().port, 0});
  }
  if (settings_.game_port_base != 0) {
    if (settings_.game_port_base + seats - 1 > 65535) {
      undo();
      return fail("the game ports of this match would pass 65535");
    }
    for (std::size_t i = 0; i < seats; ++i)
      ports[i].game_port = static_cast<std::uint16_t>(settings_.game_port_base + i);
  } else {
    // Holding every probe socket until all are bound makes the ports distinct.
    std::vector<int> probes;
    for (std::size_t i = 0; i < seats; ++i) {
      auto fd = bind_udp(SocketAddress::loopback_v4(0));
      if (!fd) {
        for (int p : probes) ::close(p);
        undo();
        return fail(fd.error().wrap("no free game port was found"));
      }
      probes.push_back(*fd);
      ports[i].game_port = local_port(*fd);
    }
    for (int p : probes) ::close(p);
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < m.seats.size(); ++i)
    seat_of_fd_[m.seats[i].fd] = {id, static_cast<std::uint8_t>(i)};
  matches_[id] = std::move(m);
  return ports;
}

void Relay::close_match(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = matches_.find(id);
  if (it == matches_.end()) return;
  for (auto& s : it->second.seats) {
    seat_of_fd_.erase(s.fd);
    retired_.push_back(s.fd);
  }
  matches_.erase(it);
}

void Relay::run() {
  std::vector<pollfd> fds;
  unsigned char buf[2048];
  while (!stop_.load()) {
    {
      std::lock_guard lock(mutex_);
      for (int fd : retired_) ::close(fd);
      retired_.clear();
      fds.clear();
      for (const auto& [fd, seat] : seat_of_fd_) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    // New seats are picked up within one round; their datagrams wait in the socket.
    int n = ::poll(fds.data(), fds.size(), 100);
    if (n <= 0) continue;
    for (const auto& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ssize_t got = ::recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
      if (got <= 0) continue;
      auto from = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
      if (!from) continue;
      handle(p.fd, buf, static_cast<std::size_t>(got), *from);
    }
  }
}

void Relay::handle(int fd, const unsigned char* data, std::size_t size, const SocketAddress& from) {
  if (size == 0) return;
  if (data[0] == kRegister) {
    if (size != kRegisterSize) return;
    std::uint64_t match = 0;
    std::uint8_t slot = 0;
    std::vector<SocketAddress> candidates;
    {
      std::lock_guard lock(mutex_);
      auto seat = seat_of_fd_.find(fd);
      if (seat == seat_of_fd_.end()) return;
      MatchSockets& m = matches_.at(seat->second.first);
      if (read_u64(data + 1) != m.key) return;
      match = seat->second.first;
      slot = seat->second.second;
      m.seats[slot].registered = from;
      candidates.push_back(from);
      auto inner = SocketAddress::v4({data[9], data[10], data[11], data[12]},
                                     static_cast<std::uint16_t>((data[13] << 8) | data[14]));
      if (inner.v4_host_order() != 0 && inner.port() != 0 && !(inner == from)) candidates.push_back(inner);
    }
    const unsigned char reply = kRegistered;
    send_to(fd, &reply, 1, from);
    if (on_register_) on_register_(match, slot, std::move(candidates));
    return;
  }
  if (data[0] == kRelayData) {
    if (size < kRelayHeader || size > kRelayHeader + kPayloadMax) return;
    int out_fd = -1;
    SocketAddress to;
    std::uint8_t source = 0;
    {
      std::lock_guard lock(mutex_);
      auto seat = seat_of_fd_.find(fd);
      if (seat == seat_of_fd_.end()) return;
      MatchSockets& m = matches_.at(seat->second.first);
      source = seat->second.second;
      std::uint8_t dest = data[9];
      // Only the seat's own registered address may speak for it.
      if (read_u64(data + 1) != m.key || !m.seats[source].registered || !(*m.seats[source].registered == from))
        return;
      if (dest == source || dest >= m.seats.size() || !m.seats[dest].registered) return;
      out_fd = m.seats[dest].fd;
      to = *m.seats[dest].registered;
      // out_fd stays open after the lock is released: only this thread closes seat sockets.
    }
    unsigned char out[2 + kPayloadMax];
    out[0] = kRelayedData;
    out[1] = source;
    std::size_t payload = size - kRelayHeader;
    std::memcpy(out + 2, data + kRelayHeader, payload);
    send_to(out_fd, out, 2 + payload, to);
  }
}

}  // namespace kestrune::devlobby
