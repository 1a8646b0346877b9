#include "server.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "seed.h"

namespace kestrune::devlobby {

namespace {

int status_of(DenialKind d) {
  switch (d) {
    case DenialKind::Unauthorized: return 401;
    case DenialKind::BadRequest: return 400;
    case DenialKind::Forbidden: return 403;
    case DenialKind::NotFound: return 404;
    case DenialKind::Conflict: return 409;
    case DenialKind::Unavailable: return 503;
  }
  return 400;
}

void reply_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void reply_denied(httplib::Response& res, const Denial& r) {
  std::string text = r.kind == DenialKind::Unauthorized ? "Please sign in again." : r.text;
  reply_json(res, status_of(r.kind), nlohmann::json{{"error", text}}.dump());
}

const Denial kNotUnderstood{DenialKind::BadRequest, "The request was not understood."};

// "Bearer T" -> T; anything else -> empty, which no account holds.
std::string bearer(const httplib::Request& req) {
  std::string v = req.get_header_value("authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (v.size() <= prefix.size() || v.compare(0, prefix.size(), prefix) != 0) return {};
  return v.substr(prefix.size());
}

std::optional<nlohmann::json> parse_object(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> string_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string route(std::string_view endpoint) {
  // The API answers under the lobby path and, for tools that use a bare origin, at /api.
  return "(?:" + std::string(kLobbyPath) + ")?/api/" + std::string(endpoint);
}

// A release path ("linux/manifest.json", "blobs/<digest>") as a file under `root`; nothing
// for a path that could step outside it or name anything but a plain file.
std::optional<std::filesystem::path> release_file(const std::filesystem::path& root, std::string_view rel) {
  std::filesystem::path out = root;
  while (true) {
    auto slash = rel.find('/');
    std::string_view seg = rel.substr(0, slash);
    if (seg.empty() || seg == "." || seg == ".." || seg.find_first_of("\\:") != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return std::nullopt;
    out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(out, ec)) return std::nullopt;
  return out;
}

// Streams the file in blocks, so a large blob costs one block of memory per transfer,
// not its size.
void serve_release_file(const std::filesystem::path& root, const std::string& rel, httplib::Response& res) {
  auto path = release_file(root, rel);
  std::error_code ec;
  const auto size = path ? std::filesystem::file_size(*path, ec) : 0;
  auto in = std::make_shared<std::ifstream>();
  if (path && !ec) in->open(*path, std::ios::binary);
  if (!path || ec || !*in) {
    res.status = 404;
    return;
  }
  const bool json = rel.ends_with(".json");
  res.set_content_provider(static_cast<std::size_t>(size), json ? "application/json" : "application/octet-stream",
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             constexpr std::size_t kBlock = 64 * 1024;
                             char buf[kBlock];
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf, static_cast<std::streamsize>(std::min(length, kBlock)));
                             const auto got = in->gcount();
                             return got > 0 && sink.write(buf, static_cast<std::size_t>(got));
                           });
}

}  // namespace

DevLobby::DevLobby(ServerSettings settings) : settings_(std::move(settings)) {}

DevLobby::~DevLobby() { stop(); }

std::string DevLobby::origin() const { return "http://" + settings_.host + ":" + std::to_string(port_); }
std::string DevLobby::lobby_url() const { return origin() + std::string(kLobbyPath); }
std::string DevLobby::update_url() const { return origin() + std::string(kReleasesPath); }

Result<std::unique_ptr<DevLobby>> DevLobby::start(ServerSettings settings) {
  settings.relay.host = settings.host;
  std::unique_ptr<DevLobby> d(new DevLobby(std::move(settings)));
  DevLobby* self = d.get();

  auto relay = Relay::start(self->settings_.relay, [self](std::uint64_t match, std::uint8_t slot,
                                                          std::vector<SocketAddress> candidates) {
    self->lobby_->seat_registered(match, slot, std::move(candidates));
  });
  if (!relay) return fail(relay.error().wrap("the relay did not start"));
  // The lobby exists before any match does, so the relay never calls into a missing lobby.
  self->lobby_ = std::make_unique<Lobby>(self->settings_.lobby, relay->get());
  self->relay_ = std::move(*relay);

  if (self->settings_.seed) {
    if (auto s = seed_demo(*self->lobby_); !s) return fail(s.error().wrap("the demo accounts were not made"));
  }

  self->http_ = std::make_unique<httplib::Server>();
  httplib::Server& http = *self->http_;
  std::size_t workers = self->settings_.worker_threads;
  http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  http.set_payload_max_length(64 * 1024);
  // A release is many requests on one connection: without these every reply waits for the
  // client's delayed acknowledgement (Nagle), and every few requests for a new connection.
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1'000'000);
  if (self->settings_.releases) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*self->settings_.releases, ec))
      return fail("the release directory " + self->settings_.releases->string() + " does not exist");
    http.Get(std::string(kReleasesPath) + "/(.+)", [root = *self->settings_.releases](const httplib::Request& req,
                                                                                      httplib::Response& res) {
      serve_release_file(root, req.matches[1], res);
    });
  }
  self->routes();

  int port = self->settings_.port == 0 ? http.bind_to_any_port(self->settings_.host)
                                       : (http.bind_to_port(self->settings_.host, self->settings_.port)
                                              ? self->settings_.port
                                              : -1);
  if (port <= 0)
    return fail("the lobby could not listen on " + self->settings_.host + ":" + std::to_string(self->settings_.port));
  self->port_ = static_cast<std::uint16_t>(port);
  self->serve_thread_ = std::thread([self] { self->http_->listen_after_bind(); });
  self->sweep_thread_ = std::thread([self] {
    std::unique_lock lock(self->sweep_mutex_);
    while (!self->stopped_) {
      self->sweep_wake_.wait_for(lock, self->settings_.sweep_every);
      if (self->stopped_) break;
      lock.unlock();
      self->lobby_->sweep();
      lock.lock();
    }
  });
  return d;
}

void DevLobby::stop() {
  {
    std::lock_guard lock(sweep_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  sweep_wake_.notify_all();
  if (sweep_thread_.joinable()) sweep_thread_.join();
  if (lobby_) lobby_->shutdown();  // held polls answer now, so the workers can finish
  if (http_) {
    http_->stop();
    if (serve_thread_.joinable()) serve_thread_.join();
  }
  if (relay_) relay_->stop();
}

void DevLobby::routes() {
  httplib::Server& http = *http_;
  Lobby& lobby = *lobby_;

  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // Method, path and status only: bodies and headers carry passwords and tokens.
    if (req.path.ends_with("/api/state")) return;
    std::fprintf(stderr, "devlobby: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
  });

  auto credentials = [&lobby](bool create) {
    return [&lobby, create](const httplib::Request& req, httplib::Response& res) {
      auto body = parse_object(req.body);
      auto name = body ? string_field(*body, "name") : std::nullopt;
      auto password = body ? string_field(*body, "password") : std::nullopt;
      if (!name || !password) return reply_denied(res, kNotUnderstood);
      auto granted = create ? lobby.register_account(*name, *password) : lobby.login(*name, *password);
      if (!granted) return reply_denied(res, granted.error());
      reply_json(res, 200, nlohmann::ordered_json{{"name", granted->name}, {"token", granted->token}}.dump());
    };
  };
  http.Post(route("register"), credentials(true));
  http.Post(route("login"), credentials(false));

  std::chrono::milliseconds hold = settings_.hold;
  http.Get(route("state"), [&lobby, hold](const httplib::Request& req, httplib::Response& res) {
    std::string token = bearer(req);
    std::string seen_text = req.get_param_value("seen");
    std::uint64_t seen = 0;
    auto [end, ec] = std::from_chars(seen_text.data(), seen_text.data() + seen_text.size(), seen);
    if (ec != std::errc() || end != seen_text.data() + seen_text.size()) {
      // An unknown token is answered with 401 before the query is looked at.
      if (auto s = lobby.state(token); !s) return reply_denied(res, s.error());
      return reply_denied(res, kNotUnderstood);
    }
    auto snapshot = lobby.wait_state(token, seen, hold);
    if (!snapshot) return reply_denied(res, snapshot.error());
    reply_json(res, 200, *snapshot);
  });

  using NameAction = Ruling<void> (Lobby::*)(std::string_view, std::string_view);
  auto named = [&](std::string_view endpoint, NameAction action) {
    http.Post(route(endpoint), [&lobby, action](const httplib::Request& req, httplib::Response& res) {
      std::string token = bearer(req);
      auto body = parse_object(req.body);
      auto name = body ? string_field(*body, "name") : std::nullopt;
      if (!name) {
        if (auto s = lobby.state(token); !s) return reply_denied(res, s.error());
        return reply_denied(res, kNotUnderstood);
      }
      auto done = (lobby.*action)(token, *name);
      if (!done) return reply_denied(res, done.error());
      reply_json(res, 200, "{}");
    });
  };
  named("friends/request", &Lobby::friend_request);
  named("friends/accept", &Lobby::friend_accept);
  named("friends/remove", &Lobby::friend_remove);
  named("party/invite", &Lobby::party_invite);
  named("party/join", &Lobby::party_join);
  named("party/decline", &Lobby::party_decline);

  using PlainAction = Ruling<void> (Lobby::*)(std::string_view);
  auto plain = [&](std::string_view endpoint, PlainAction action) {
    http.Post(route(endpoint), [&lobby, action](const httplib::Request& req, httplib::Response& res) {
      auto done = (lobby.*action)(bearer(req));
      if (!done) return reply_denied(res, done.error());
      reply_json(res, 200, "{}");
    });
  };
  plain("party/leave", &Lobby::party_leave);
  plain("party/start", &Lobby::party_start);
  plain("match/end", &Lobby::match_end);
  http.Post(route("logout"), [&lobby](const httplib::Request& req, httplib::Response& res) {
    // Signing out always succeeds: the launcher has forgotten the token already.
    lobby.logout(bearer(req));
    reply_json(res, 200, "{}");
  });
}

}  // namespace kestrune::devlobby
