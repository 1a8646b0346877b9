// The stand-in game over real loopback sockets: the host echoes every datagram, the
// joiner keeps pinging the address it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kGame = fs::path(KESTRUNE_BIN_DIR) / "kestrune-demo-game";

// A loopback UDP socket on a port the system picks, with a receive time-out.
struct LoopbackSocket {
  int fd = -1;
  std::uint16_t port = 0;
  LoopbackSocket() {
    fd = static_cast<int>(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv);
  }
  ~LoopbackSocket() {
#ifdef _WIN32
    closesocket(fd);
#else
    ::close(fd);
#endif
  }
  void send_to(std::uint16_t to, const std::string& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    ::sendto(fd, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram and its sender's port; empty on time-out.
  std::string receive(std::uint16_t* from_port = nullptr) const {
    char buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    auto n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n <= 0) return {};
    if (from_port) *from_port = ntohs(a.sin_port);
    return std::string(buf, static_cast<std::size_t>(n));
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
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("kestrune-demo-itest-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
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
