// LobbyClient: the only road to the lobby service. Builds each request, applies the
// time-outs and the status rules, and turns replies into records or one of the lobby's
// three errors. Safe to use from several job threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_address.h"
#include "platform/error.h"
#include "session/records.h"

namespace kestrune {

// The lobby's errors, told apart by their kind: a 401 (ErrorKind::Unauthorized), a refusal
// whose message is the lobby's sentence (Refused, What::LobbyRefused), and everything else
// (Unreachable, What::LobbyUnreachable).
Error lobby_unauthorized();
Error lobby_refused(std::string text);
Error lobby_unreachable();

// Time limits of lobby requests and the polling job's wait after a failed poll; tests
// shorten them.
struct LobbySettings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds action_timeout{15'000};  // sign-in, account creation, actions
  std::chrono::milliseconds poll_timeout{40'000};    // the state poll, held by the lobby
  std::chrono::milliseconds poll_retry{3'000};       // wait after a failed poll
  // A poll answered with the version it sent starts no sooner than this after the one
  // before it began, so a lobby that does not hold polls cannot spin the launcher.
  std::chrono::milliseconds poll_min_interval{1'000};
  std::uint64_t body_cap = 10 * 1024 * 1024;
  long max_redirects = 10;
};

class LobbyClient {
 public:
  // Trailing "/" of the base URL are dropped.
  explicit LobbyClient(std::string base_url, LobbySettings settings = {});

  const std::string& base_url() const { return base_url_; }
  const LobbySettings& settings() const { return settings_; }

  // Blocking calls; each builds one request (base URL + "/api/" + endpoint).
  Result<Session> sign_in(std::string_view name, std::string_view password) const;
  Result<Session> create_account(std::string_view name, std::string_view password) const;
  Result<Snapshot> poll_state(std::string_view token, std::uint64_t seen) const;
  Result<void> request_with_name(std::string_view endpoint, std::string_view token, std::string_view name) const;
  Result<void> request_without_name(std::string_view endpoint, std::string_view token) const;

 private:
  std::string base_url_;
  LobbySettings settings_;
};

// The host part of the base URL: after the first "://", up to the first "/", without a
// trailing ":port" (digits, an optional leading "+", at most 65535).
std::string lobby_relay_host(std::string_view base_url);

// The lobby's host resolved with `udp_port`: the first IPv4 result, or nothing. Blocking.
std::optional<SocketAddress> lobby_relay_address(std::string_view base_url, std::uint16_t udp_port);

}  // namespace kestrune
