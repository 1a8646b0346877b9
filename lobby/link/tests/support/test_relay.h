// Test helpers for the tunnel: a small relay that speaks the relay's side of the datagram
// format on loopback, a plain loopback UDP endpoint, and process introspection (threads, fds).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/udp_socket.h"
#include "tunnel/datagram.h"

namespace kestrune::testing {

using namespace std::chrono_literals;

// A loopback UDP socket with a short receive time-out.
struct Endpoint {
  UdpSocket socket;
  SocketAddress address;

  Endpoint();
  void send(std::span<const std::uint8_t> bytes, const SocketAddress& to) const;
  void send(const std::vector<std::uint8_t>& bytes, const SocketAddress& to) const {
    send(std::span<const std::uint8_t>(bytes), to);
  }
  // The next datagram within `wait`, with its sender; nothing when none came.
  std::optional<std::pair<std::vector<std::uint8_t>, SocketAddress>> receive(std::chrono::milliseconds wait = 1000ms);
  // True when nothing arrives within `wait`.
  bool silent(std::chrono::milliseconds wait = 300ms) { return !receive(wait); }
};

class TestRelay {
 public:
  enum class Answer { Proper, TwoBytes, FromOtherAddress, Nothing };

  explicit TestRelay(Answer answer = Answer::Proper);
  ~TestRelay();

  SocketAddress address() const { return main_.address; }
  // Relay data for `slot` goes to `to`; Relay data from `to` comes from `slot`.
  void set_slot(std::uint8_t slot, const SocketAddress& to);
  void send_from_relay(const std::vector<std::uint8_t>& bytes, const SocketAddress& to) const {
    main_.send(bytes, to);
  }

  int registers() const { return registers_.load(); }
  int relayed() const { return relayed_.load(); }
  std::optional<tunnel::Register> last_register() const;

 private:
  void run();

  Answer answer_;
  Endpoint main_;
  Endpoint other_;  // answers from here when told to answer from another address
  std::atomic<bool> stop_{false};
  std::atomic<int> registers_{0};
  std::atomic<int> relayed_{0};
  mutable std::mutex mutex_;
  std::map<std::uint8_t, SocketAddress> slots_;
  std::optional<tunnel::Register> last_register_;
  std::thread thread_;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1);
int thread_count();                      // entries under /proc/self/task
std::vector<std::string> thread_names(); // their names
int open_fd_count();                     // entries under /proc/self/fd

// Polls `cond` until it holds or `limit` passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

}  // namespace kestrune::testing
