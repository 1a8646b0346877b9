// The stand-in game over real loopback sockets: the host echoes every datagram, the
// joiner keeps pinging the address it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "support/scratch_dir.h"

#include "net/udp_socket.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kGame = fs::path(KESTRUNE_BIN_DIR) / ("kestrune-demo-game" KESTRUNE_EXE_SUFFIX);

// A loopback UDP socket on a port the system picks; receives give up after 5 s.
struct LoopbackSocket {
  UdpSocket socket;
  std::uint16_t port = 0;
  LoopbackSocket() {
    auto s = UdpSocket::bind(SocketAddress::loopback_v4(0));
    EXPECT_TRUE(s.has_value());
    if (!s) return;
    socket = std::move(*s);
    EXPECT_TRUE(socket.set_receive_timeout(5s).has_value());
    port = socket.local_address().value_or(SocketAddress()).port();
  }
  void send_to(std::uint16_t to, const std::string& bytes) const {
    EXPECT_TRUE(socket.send_to(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                               SocketAddress::loopback_v4(to))
                    .ok());
  }
  // The next datagram and its sender's port; empty on time-out.
  std::string receive(std::uint16_t* from_port = nullptr) const {
    std::uint8_t buf[2048];
    auto got = socket.receive(buf);
    if (!got.ok()) return {};
    if (from_port) *from_port = got.from.port();
    return std::string(reinterpret_cast<const char*>(buf), got.size);
  }
};

void stop(ChildProcess& child) {
  if (child.has_exited()) return;
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.id()));
  if (h) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(child.id()), SIGTERM);
#endif
  (void)child.wait();
}

class DemoGame : public ::testing::Test {
 protected:
  test::ScratchDir scratch{"kestrune-demo-itest"};
  const fs::path& dir = scratch.path();
};

TEST_F(DemoGame, HostEchoesEveryDatagram) {
  const fs::path port_file = dir / "port";
  auto child = spawn_process({kGame, {"--host", "0", "--port-file", port_file.string(), "--exit-after", "30"}, dir});
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  std::uint16_t port = 0;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until && port == 0;) {
    if (auto text = read_file(port_file); text && !text->empty() && text->back() == '\n') port = std::stoi(*text);
    else std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(port, 0) << "the host never wrote its port";

  LoopbackSocket s;
  for (const std::string& msg : {std::string("one"), std::string("\0binary\xff", 8), std::string(1200, 'x')}) {
    s.send_to(port, msg);
    std::uint16_t from = 0;
    EXPECT_EQ(s.receive(&from), msg);
    EXPECT_EQ(from, port);
  }
  stop(*child);
}

TEST_F(DemoGame, JoinerPingsItsAddressAndEndsWithTheGivenCode) {
  LoopbackSocket peer;
  auto child = spawn_process(
      {kGame, {"--join", "127.0.0.1:" + std::to_string(peer.port), "--exit-after", "30", "--exit-code", "7"}, dir});
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  std::uint16_t from = 0;
  std::string first = peer.receive(&from);
  EXPECT_EQ(first.rfind("kestrune-demo ", 0), 0u) << first;
  peer.send_to(from, first);  // answered like a host would
  EXPECT_FALSE(peer.receive().empty());  // it keeps pinging
  stop(*child);

  auto quick = spawn_process({kGame, {"--exit-after", "0", "--exit-code", "7"}, dir});
  ASSERT_TRUE(quick.has_value());
  auto code = quick->wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 7);
}

}  // namespace
}  // namespace kestrune
