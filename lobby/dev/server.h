// The whole local backend in one object: the lobby's HTTP endpoints, the UDP relay and
// the release store (static files). Start and stop from one thread; the server's own
// threads serve the requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lobby.h"
#include "platform/error.h"
#include "relay.h"

namespace httplib {
class Server;
}

namespace kestrune::devlobby {

// Where things are served, relative to http://HOST:PORT.
inline constexpr std::string_view kLobbyPath = "/kestrune";     // + "/api/..."
inline constexpr std::string_view kReleasesPath = "/releases";  // + "/linux/manifest.json", "/blobs/..."

struct ServerSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system chooses
  std::optional<std::filesystem::path> releases;
  std::chrono::milliseconds hold{25'000};  // how long a state poll is held without a change
  std::chrono::milliseconds sweep_every{1'000};
  std::size_t worker_threads = 64;  // every held poll occupies one
  RulesSettings lobby;
  RelaySettings relay;  // its host is set to `host`
  bool seed = false;
};

class DevLobby {
 public:
  static Result<std::unique_ptr<DevLobby>> start(ServerSettings settings);
  ~DevLobby();
  DevLobby(const DevLobby&) = delete;
  DevLobby& operator=(const DevLobby&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;    // http://HOST:PORT
  std::string lobby_url() const;   // what KESTRUNE_LOBBY_URL should be
  std::string update_url() const;  // what KESTRUNE_UPDATE_URL should be
  Lobby& lobby() { return *lobby_; }

  // Wakes held polls, stops serving and closes the relay; idempotent.
  void stop();

 private:
  explicit DevLobby(ServerSettings settings);
  void routes();

  ServerSettings settings_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<Lobby> lobby_;
  std::unique_ptr<httplib::Server> http_;
  std::uint16_t port_ = 0;
  std::thread serve_thread_;
  std::thread sweep_thread_;
  std::mutex sweep_mutex_;
  std::condition_variable sweep_wake_;
  bool stopped_ = false;
};

}  // namespace kestrune::devlobby
