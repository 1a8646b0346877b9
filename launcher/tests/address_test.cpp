// What the typed "Friend's address" asks the resolver for, what loopback texts resolve to,
// and the time limit of a lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "play/address.h"
#include "text/catalog.h"

namespace kestrune {
namespace {

TEST(JoinTarget, SplitsHostAndPortAsTyped) {
  struct Case {
    std::string typed;
    JoinTarget expected;
  } cases[] = {
      {"friend.example", {"friend.example", 5888, false}},
      {"  friend.example:7000 \u3000", {"friend.example", 7000, false}},
      {"127.0.0.1:+7777", {"127.0.0.1", 7777, false}},
      {"127.0.0.1:007777", {"127.0.0.1", 7777, false}},
      {"127.0.0.1:65535", {"127.0.0.1", 65535, false}},
      // Not a 16-bit number after the first colon: the whole text is the host.
      {"127.0.0.1:65536", {"127.0.0.1:65536", 5888, false}},
      {"127.0.0.1:", {"127.0.0.1:", 5888, false}},
      {"127.0.0.1:+", {"127.0.0.1:+", 5888, false}},
      {"127.0.0.1:-1", {"127.0.0.1:-1", 5888, false}},
      {"::1", {"::1", 5888, false}},
      // Bracketed address literals, with and without a port.
      {"[::1]:7777", {"::1", 7777, true}},
      {"[::1]", {"::1", 5888, true}},
      {" [fe80::1]:+80 ", {"fe80::1", 80, true}},
      {"[::1]:99999", {"[::1]:99999", 5888, false}},
      {"[::1]x", {"[::1]x", 5888, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(join_target(c.typed), c.expected) << c.typed;
}

TEST(ResolveJoinAddress, LoopbackTexts) {
  struct Case {
    std::string typed;
    std::optional<std::string> expected;  // nothing: not found
  } cases[] = {
      {"::1", "[::1]:5888"},
      {"[::1]:7777", "[::1]:7777"},
      {"[::1]", "[::1]:5888"},
      {" 127.0.0.1:7777 ", "127.0.0.1:7777"},
      {"127.0.0.1", "127.0.0.1:5888"},
      {"localhost:65536", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"[localhost]:7777", std::nullopt},  // brackets hold an address, not a name
      {"", std::nullopt},
      {"   ", std::nullopt},
      {":7777", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve(join_target(c.typed));
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.typed;
      EXPECT_EQ(got->to_string(), *c.expected) << c.typed;
    } else {
      EXPECT_FALSE(got.has_value()) << c.typed << " -> " << got->to_string();
    }
  }
}

TEST(ResolveJoinAddress, HostNameWithoutPortUsesTheDefaultPort) {
  auto got = resolve(join_target("localhost"));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_loopback()) << got->to_string();
  EXPECT_EQ(got->port(), 5888);

  auto with_port = resolve(join_target("localhost:7001"));
  ASSERT_TRUE(with_port.has_value());
  EXPECT_EQ(with_port->port(), 7001);
}

TEST(ResolveWithin, TakesAnAnswerInTimeAndGivesUpOnALateOne) {
  using namespace std::chrono_literals;
  // The late resolver answers only when the test lets it, so nothing here waits on a clock
  // but the limit itself.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> asked{0};
  };
  auto gate = std::make_shared<Gate>();
  const JoinTarget target{"friend.example", 7000, false};
  const auto found = SocketAddress::v4({192, 0, 2, 7}, 7000);

  auto quick = [gate, found](const JoinTarget& t) -> std::optional<SocketAddress> {
    ++gate->asked;
    if (t.host != "friend.example" || t.port != 7000) return std::nullopt;
    return found;
  };
  EXPECT_EQ(resolve_within(quick, target, 5s), found);

  auto late = [gate, found](const JoinTarget&) -> std::optional<SocketAddress> {
    ++gate->asked;
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
    return found;
  };
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(resolve_within(late, target, 200ms), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(gate->asked.load(), 2);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();  // the late answer comes and is dropped
}

TEST(ResolveJoinAddress, NoticeQuotesTheTextAsTyped) {
  EXPECT_EQ(text::told(unresolved_address_notice(" nowhere:1x")), "\" nowhere:1x\" is not an address this computer can find");
}

}  // namespace
}  // namespace kestrune
