#include "session/lobby_client.h"

#include <charconv>
#include <cstdlib>

#include "http/http.h"
#include "net/resolve.h"
#include "platform/text.h"

namespace kestrune {
namespace {

constexpr const char* kJson = "application/json";

std::optional<std::uint16_t> parse_port_plus(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

Error lobby_unauthorized() {
  Error e(What::LobbyNoLongerAccepts, {}, "The lobby no longer accepts this sign-in.");
  e.kind = ErrorKind::Unauthorized;
  return e;
}
Error lobby_refused(std::string text) {
  Error e(What::LobbyRefused, {}, std::move(text));
  e.kind = ErrorKind::Refused;
  return e;
}
Error lobby_unreachable() {
  Error e(What::LobbyUnreachable, {}, "The lobby could not be reached.");
  e.kind = ErrorKind::Unreachable;
  return e;
}

LobbyClient::LobbyClient(std::string base_url, LobbySettings settings)
    : base_url_(without_trailing_slashes(base_url)), settings_(settings) {
  // The client is built on the starting thread, before any job can make a request.
  http_global_init();
}

namespace {

struct Call {
  std::string method;
  std::string url;
  std::optional<std::string_view> token;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout;
};

// The reply rules shared by every operation: the 2xx text, or the lobby error.
Result<std::string> perform(const LobbySettings& settings, Call call) {
  HttpRequest request;
  request.method = std::move(call.method);
  request.url = std::move(call.url);
  if (call.body) {
    request.headers.emplace_back("content-type", kJson);
    request.has_body = true;
    request.body = std::move(*call.body);
  }
  if (call.token) {
    // The decoders refuse such tokens already; a header line is never built from one.
    if (!is_bearer_token(*call.token)) return fail(lobby_unreachable());
    request.headers.emplace_back("authorization", "Bearer " + std::string(*call.token));
  }
  request.connect_timeout = settings.connect_timeout;
  request.total_timeout = call.timeout;
  request.body_cap = settings.body_cap;
  request.max_redirects = settings.max_redirects;

  auto reply = http_request(request);
  if (!reply) return fail(lobby_unreachable());
  if (!is_valid_utf8(reply->body)) return fail(lobby_unreachable());
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  if (reply->status == 401) return fail(lobby_unauthorized());
  if (auto refusal = decode_refusal(reply->body)) return fail(lobby_refused(std::move(refusal->error)));
  return fail(lobby_unreachable());
}

template <class Record, class Decoder>
Result<Record> decoded(Result<std::string> text, Decoder decode) {
  if (!text) return fail(std::move(text.error()));
  auto record = decode(*text);
  if (!record) return fail(lobby_unreachable());
  return std::move(*record);
}

Result<void> ignored(Result<std::string> text) {
  if (!text) return fail(std::move(text.error()));
  return {};
}

}  // namespace

Result<Session> LobbyClient::sign_in(std::string_view name, std::string_view password) const {
  return decoded<Session>(perform(settings_, {"POST", base_url_ + "/api/login", std::nullopt,
                                              encode_credentials(name, password), settings_.action_timeout}),
                          decode_session);
}

Result<Session> LobbyClient::create_account(std::string_view name, std::string_view password) const {
  return decoded<Session>(perform(settings_, {"POST", base_url_ + "/api/register", std::nullopt,
                                              encode_credentials(name, password), settings_.action_timeout}),
                          decode_session);
}

Result<Snapshot> LobbyClient::poll_state(std::string_view token, std::uint64_t seen) const {
  return decoded<Snapshot>(perform(settings_, {"GET", base_url_ + "/api/state?seen=" + std::to_string(seen), token,
                                               std::nullopt, settings_.poll_timeout}),
                           decode_snapshot);
}

Result<void> LobbyClient::request_with_name(std::string_view endpoint, std::string_view token,
                                                 std::string_view name) const {
  return ignored(perform(settings_, {"POST", base_url_ + "/api/" + std::string(endpoint), token, encode_name(name),
                                     settings_.action_timeout}));
}

Result<void> LobbyClient::request_without_name(std::string_view endpoint, std::string_view token) const {
  return ignored(perform(settings_, {"POST", base_url_ + "/api/" + std::string(endpoint), token,
                                     std::string(kNullBody), settings_.action_timeout}));
}

std::string lobby_relay_host(std::string_view base_url) {
  std::string_view rest = base_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && parse_port_plus(rest.substr(colon + 1)))
    rest = rest.substr(0, colon);
  return std::string(rest);
}

std::optional<SocketAddress> lobby_relay_address(std::string_view base_url, std::uint16_t udp_port) {
  return resolve_ipv4(lobby_relay_host(base_url), udp_port);
}

}  // namespace kestrune
