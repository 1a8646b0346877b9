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
#include "tunnel/sealed.h"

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
  // A relay of the sealed format: seat N holds seat_keys[N]. Registers are checked with the
  // seat's key, Relay data with its relay tag, and everything forwarded is recorded.
  TestRelay(std::vector<tunnel::SecretKey> seat_keys, Answer answer = Answer::Proper);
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
  // Sealed relays: the address inside the last accepted Register, and every datagram sent on.
  std::optional<SocketAddress> last_sealed_address() const;
  std::vector<std::vector<std::uint8_t>> forwarded() const;

 private:
  void run();
  void handle_sealed(std::span<const std::uint8_t> bytes, const SocketAddress& from);
  void answer(std::span<const std::uint8_t> reply, const SocketAddress& to);

  Answer answer_;
  Endpoint main_;
  Endpoint other_;  // answers from here when told to answer from another address
  std::atomic<bool> stop_{false};
  std::atomic<int> registers_{0};
  std::atomic<int> relayed_{0};
  mutable std::mutex mutex_;
  std::map<std::uint8_t, SocketAddress> slots_;
  std::optional<tunnel::Register> last_register_;
  std::vector<tunnel::SecretKey> seat_keys_;
  std::map<std::uint8_t, std::uint64_t> register_counters_;  // the newest per seat
  std::optional<SocketAddress> last_sealed_address_;
  std::vector<std::vector<std::uint8_t>> forwarded_;
  std::thread thread_;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1);
// A key of 32 equal bytes.
tunnel::SecretKey key_of(std::uint8_t fill);
int thread_count();                      // entries under /proc/self/task (Windows: threads named tunnel-*)
std::vector<std::string> thread_names(); // their names
int open_fd_count();                     // entries under /proc/self/fd (Windows: open handles)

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
