// The UDP socket layer on real loopback sockets.
#include "net/udp_socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {
UdpSocket bound() {
  auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
  EXPECT_TRUE(s) << s.error().message;
  return std::move(*s);
}
}  // namespace

TEST(UdpSocket, CarriesDatagramsAndNamesTheSender) {
  UdpSocket a = bound(), b = bound();
  auto a_addr = *a.local_address(), b_addr = *b.local_address();
  EXPECT_TRUE(a_addr.is_loopback());
  EXPECT_NE(a_addr.port(), 0);
  ASSERT_TRUE(b.set_receive_timeout(1000ms));

  const std::vector<std::uint8_t> msg{1, 2, 3, 4, 5};
  ASSERT_TRUE(a.send_to(msg, b_addr).ok());
  std::vector<std::uint8_t> buf(16);
  auto r = b.receive(buf);
  ASSERT_EQ(r.status, IoStatus::Ok) << r.error;
  EXPECT_EQ(r.size, msg.size());
  EXPECT_EQ(std::vector(buf.begin(), buf.begin() + 5), msg);
  EXPECT_EQ(r.from, a_addr);

  // Connected: send without an address; an empty datagram is a datagram too.
  ASSERT_TRUE(a.connect(b_addr));
  ASSERT_TRUE(a.send({}).ok());
  r = b.receive(buf);
  ASSERT_EQ(r.status, IoStatus::Ok);
  EXPECT_EQ(r.size, 0u);
}

TEST(UdpSocket, ReceiveEndsInTimeOutTruncationOrRefusal) {
  UdpSocket a = bound(), b = bound();
  ASSERT_TRUE(b.set_receive_timeout(100ms));
  std::vector<std::uint8_t> small(4);
  auto start = std::chrono::steady_clock::now();
  auto r = b.receive(small);
  EXPECT_EQ(r.status, IoStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

  ASSERT_TRUE(a.send_to(std::vector<std::uint8_t>(5, 7), *b.local_address()).ok());
  ASSERT_TRUE(b.set_receive_timeout(1000ms));
  r = b.receive(small);
  EXPECT_EQ(r.status, IoStatus::Truncated) << "a datagram larger than the buffer is not passed on cut short";

  // Nothing listens: a connected socket hears the refusal, as the game's readiness check needs.
  auto closed_port = b.local_address()->port();
  b.close();
  UdpSocket probe = bound();
  ASSERT_TRUE(probe.set_receive_timeout(1000ms));
  ASSERT_TRUE(probe.connect(SocketAddress::loopback_v4(closed_port)));
  ASSERT_TRUE(probe.send(std::vector<std::uint8_t>{0}).ok());
  r = probe.receive(small);
#ifdef _WIN32
  // Windows reports the port-unreachable reply to a UDP socket as a connection reset.
  EXPECT_TRUE(r.status == IoStatus::ConnectionReset || r.status == IoStatus::ConnectionRefused)
      << static_cast<int>(r.status) << " " << r.error;
#else
  EXPECT_EQ(r.status, IoStatus::ConnectionRefused) << r.error;
#endif
  EXPECT_FALSE(r.error.empty());

  // An unconnected socket that ignores unreachable replies keeps receiving.
  UdpSocket remote = bound();
  ASSERT_TRUE(remote.ignore_unreachable_replies());
  ASSERT_TRUE(remote.set_receive_timeout(100ms));
  ASSERT_TRUE(remote.send_to(std::vector<std::uint8_t>{0}, SocketAddress::loopback_v4(closed_port)).ok());
  EXPECT_EQ(remote.receive(small).status, IoStatus::TimedOut);
}

TEST(UdpSocket, BatchesTakeWhatWaitsInOrderAndSkipWhatDoesNotFit) {
  UdpSocket a = bound(), b = bound(), c = bound();
  ASSERT_TRUE(b.set_nonblocking());
  ASSERT_TRUE(c.set_nonblocking());
  ASSERT_TRUE(b.set_receive_buffer(1 << 20));
  const auto b_addr = *b.local_address(), c_addr = *c.local_address();
  std::vector<std::array<std::uint8_t, 8>> bufs(kMaxBatch + 8);
  std::vector<ReceivedDatagram> slots(bufs.size());
  for (std::size_t i = 0; i < bufs.size(); ++i) slots[i].buffer = bufs[i];

  // Nothing waits: no wait either way, and the watcher times out.
  std::vector<const UdpSocket*> watched{&b, &c};
  std::vector<char> ready(2, 1);
  auto start = std::chrono::steady_clock::now();
  auto woke = UdpSocket::wait_readable(watched, 50ms, ready);
  ASSERT_TRUE(woke) << woke.error().chain();
  EXPECT_FALSE(*woke);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  auto got = b.receive_waiting(slots);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, 0u);

  // Several datagrams in one call each way, one of them too long for its slot's buffer.
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::uint8_t i = 0; i < 40; ++i) sent.push_back(std::vector<std::uint8_t>(i == 3 ? 9 : 1 + i % 8, i));
  std::vector<OutgoingDatagram> out;
  for (const auto& d : sent) out.push_back({d, b_addr});
  out.insert(out.begin() + 5, OutgoingDatagram{sent[0], c_addr});
  EXPECT_EQ(a.send_each(out), out.size());

  woke = UdpSocket::wait_readable(watched, 1000ms, ready);
  ASSERT_TRUE(woke && *woke);
  EXPECT_TRUE(ready[0]);
  std::vector<std::vector<std::uint8_t>> received;
  for (auto until = std::chrono::steady_clock::now() + 2s;
       received.size() < sent.size() - 1 && std::chrono::steady_clock::now() < until;) {
    got = b.receive_waiting(slots);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_LE(*got, kMaxBatch);
    for (std::size_t i = 0; i < *got; ++i) {
      received.emplace_back(slots[i].buffer.begin(), slots[i].buffer.begin() + slots[i].size);
      EXPECT_EQ(slots[i].from, *a.local_address());
    }
  }
  sent.erase(sent.begin() + 3);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(*b.receive_waiting(slots), 0u);
  ASSERT_TRUE(woke = UdpSocket::wait_readable(watched, 1000ms, ready));
  EXPECT_TRUE(*woke);
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]) << "the datagram to the second socket is waiting there";
  ASSERT_EQ(*c.receive_waiting(slots), 1u);
  EXPECT_EQ(slots[0].size, 1u);
}

TEST(UdpSocket, BindFailsWithTheSystemsMessage) {
  UdpSocket a = bound();
  auto again = UdpSocket::bind(*a.local_address());
  ASSERT_FALSE(again);
#ifdef _WIN32
  EXPECT_NE(again.error().message.find("10048"), std::string::npos) << again.error().message;  // WSAEADDRINUSE
#else
  EXPECT_EQ(again.error().message, std::strerror(EADDRINUSE));
#endif
}

TEST(UdpSocket, NamesTheCallingThread) {
  std::string seen;
  std::thread t([&] {
    set_current_thread_name("tunnel-control");
#ifdef _WIN32
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR desc = nullptr;
    ASSERT_NE(get, nullptr);
    ASSERT_TRUE(SUCCEEDED(get(GetCurrentThread(), &desc)));
    for (const wchar_t* p = desc; *p; ++p) seen.push_back(static_cast<char>(*p));
    LocalFree(desc);
#else
    std::ifstream f("/proc/thread-self/comm");
    std::getline(f, seen);
#endif
  });
  t.join();
  EXPECT_EQ(seen, "tunnel-control");
}
