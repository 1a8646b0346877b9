// kestrune-devlobby: the whole local backend (lobby, relay, release store) in one process.
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "net/socket_address.h"
#include "platform/files.h"
#include "server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: kestrune-devlobby [--listen 127.0.0.1:PORT] [--releases DIR] [--seed]\n"
    "                         [--game-port PORT] [--hold SECONDS] [--port-file FILE]\n"
    "                         [--plain-tunnel] [--relay-only] [--relay-only-for NAME]\n"
    "  --listen     address of the HTTP server and the relay (default 127.0.0.1:8377;\n"
    "               port 0 lets the system choose)\n"
    "  --releases   serve this directory under /releases (for KESTRUNE_UPDATE_URL)\n"
    "  --seed       make the demo accounts (password \"kestrune-demo\"), already friends\n"
    "  --game-port  seat N of a match gets PORT + N as its game port (default: a free\n"
    "               loopback port per seat, all distinct)\n"
    "  --hold       how long a state poll is held without a change (default 25)\n"
    "  --port-file  write the bound port to FILE once listening\n"
    "  --plain-tunnel    matches in today's plain tunnel format (no keys, nothing sealed)\n"
    "                    instead of the sealed one\n"
    "  --relay-only      every player's traffic goes through the relay; no player's\n"
    "                    addresses are handed to the others\n"
    "  --relay-only-for  the same for one player (repeatable)\n";

bool parse_u16(std::string_view s, std::uint16_t& out) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

std::atomic<bool> g_stop{false};
extern "C" void on_stop_signal(int) { g_stop.store(true); }

int usage_error(const std::string& what) {
  std::fprintf(stderr, "kestrune-devlobby: %s\n%.*s", what.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrune;
  devlobby::ServerSettings settings;
  settings.port = 8377;
  std::string port_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (arg == "--seed") {
      settings.seed = true;
    } else if (arg == "--listen") {
      const char* v = value();
      auto addr = v ? SocketAddress::parse(v) : std::nullopt;
      if (!addr || !addr->is_v4()) return usage_error("--listen takes an IPv4 address and port, like 127.0.0.1:8377");
      settings.host = addr->ip_string();
      settings.port = addr->port();
    } else if (arg == "--releases") {
      const char* v = value();
      if (!v) return usage_error("--releases takes a directory");
      settings.releases = std::filesystem::path(v);
    } else if (arg == "--game-port") {
      const char* v = value();
      if (!v || !parse_u16(v, settings.relay.game_port_base) || settings.relay.game_port_base == 0)
        return usage_error("--game-port takes a port from 1 to 65535");
    } else if (arg == "--hold") {
      const char* v = value();
      std::uint16_t seconds = 0;
      if (!v || !parse_u16(v, seconds) || seconds == 0 || seconds > 35)
        return usage_error("--hold takes whole seconds from 1 to 35");
      settings.hold = std::chrono::seconds(seconds);
    } else if (arg == "--plain-tunnel") {
      settings.lobby.plain_tunnel = true;
    } else if (arg == "--relay-only") {
      settings.lobby.relay_only_everyone = true;
    } else if (arg == "--relay-only-for") {
      const char* v = value();
      if (!v || !*v) return usage_error("--relay-only-for takes a player's name");
      settings.lobby.relay_only_players.push_back(v);
    } else if (arg == "--port-file") {
      const char* v = value();
      if (!v) return usage_error("--port-file takes a file name");
      port_file = v;
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }

  // The handler only raises a flag; the main thread notices it and stops the server.
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
#ifndef _WIN32
  std::signal(SIGHUP, on_stop_signal);
  std::signal(SIGPIPE, SIG_IGN);  // a launcher that hangs up mid-reply is no reason to stop
#endif

  if (settings.lobby.plain_tunnel && (settings.lobby.relay_only_everyone || !settings.lobby.relay_only_players.empty()))
    return usage_error("relay-only play needs the sealed tunnel; leave out --plain-tunnel");
  auto server = devlobby::DevLobby::start(settings);
  if (!server) {
    std::fprintf(stderr, "kestrune-devlobby: %s\n", server.error().chain().c_str());
    return 1;
  }
  auto& s = **server;
  std::fprintf(stderr, "devlobby: KESTRUNE_LOBBY_URL=%s\n", s.lobby_url().c_str());
  if (settings.releases) std::fprintf(stderr, "devlobby: KESTRUNE_UPDATE_URL=%s\n", s.update_url().c_str());
  if (settings.seed)
    std::fprintf(stderr, "devlobby: demo accounts ada, brook, cato, dunn, eska, fenn, gale, hale, iris\n");
  if (!SocketAddress::parse(settings.host + ":0")->is_loopback())
    std::fprintf(stderr, "devlobby: warning: %s is reachable from other machines and this lobby speaks plain HTTP\n",
                 settings.host.c_str());
  if (!port_file.empty()) {
    if (auto w = write_file_whole(port_file, std::to_string(s.port()) + "\n"); !w) {
      std::fprintf(stderr, "kestrune-devlobby: the port file could not be written: %s\n", w.error().chain().c_str());
      return 1;
    }
  }

  while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::fprintf(stderr, "devlobby: stopping\n");
  s.stop();
  return 0;
}
