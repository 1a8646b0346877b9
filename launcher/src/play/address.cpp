#include "play/address.h"

#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/resolve.h"
#include "platform/text.h"
#include "play/game_process.h"

namespace kestrune {
namespace {

std::optional<std::uint16_t> port_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

JoinTarget join_target(std::string_view typed) {
  const std::string trimmed = trim_unicode_space(typed);
  std::string_view text = trimmed;
  // The game's own --join form, "[v6]:port", and a bracketed address without a port.
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close != std::string_view::npos && close > 1) {
      std::string_view inside = text.substr(1, close - 1);
      std::string_view rest = text.substr(close + 1);
      if (rest.empty()) return {std::string(inside), kDefaultGamePort, true};
      if (rest.starts_with(':')) {
        if (auto port = port_number(rest.substr(1))) return {std::string(inside), *port, true};
      }
    }
  }
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    if (auto port = port_number(text.substr(colon + 1))) return {std::string(text.substr(0, colon)), *port, false};
  }
  return {std::string(text), kDefaultGamePort, false};
}

std::optional<SocketAddress> resolve(const JoinTarget& target) {
  // No host name holds a colon, so such text can only be an IPv6 literal: asking the name
  // servers about it would only send a query that cannot succeed.
  const bool literal = target.numeric_only || target.host.find(':') != std::string::npos;
  return resolve_first(target.host, target.port, AddressFamily::Any, literal);
}

std::optional<SocketAddress> resolve_within(JoinResolver resolver, JoinTarget target, std::chrono::milliseconds limit) {
  // Shared with the resolving thread, which may outlive this call.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<SocketAddress> address;
  };
  auto answer = std::make_shared<Answer>();
  std::thread([answer, resolver = std::move(resolver), target = std::move(target)] {
    auto found = resolver(target);
    std::lock_guard lock(answer->mutex);
    answer->address = found;
    answer->done = true;
    answer->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(answer->mutex);
  if (!answer->done_cv.wait_for(lock, limit, [&] { return answer->done; })) return std::nullopt;
  return answer->address;
}

Error unresolved_address_notice(std::string_view typed) {
  return Error(What::NotAnAddress, {{"typed", std::string(typed)}},
               "\"" + std::string(typed) + "\" is not an address this computer can find");
}

}  // namespace kestrune
