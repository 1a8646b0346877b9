#include "support/loopback_server.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#endif

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "platform/sha256.h"

namespace kestrune::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path launcher_program() { return fs::path(KESTRUNE_BIN_DIR) / ("kestrune-launcher" KESTRUNE_EXE_SUFFIX); }

LoopbackServer::LoopbackServer(std::vector<std::string> notes, std::string snapshot) {
  const fs::path launcher = launcher_program();
  auto launcher_digest = file_digest(launcher);
  const std::string game = "#!/bin/sh\nexit 0\n";
  Manifest m;
  m.version = "0.14.2";
  m.notes = std::move(notes);
  m.launcher = {"kestrune-launcher", launcher_digest ? *launcher_digest : "", fs::file_size(launcher), true};
  m.game = "kestrune-game";
  m.files = {{"kestrune-game", sha256_hex(game.data(), game.size()), game.size(), true}};
  const std::string manifest = manifest_to_pretty_json(m);

  server_.Get(R"(/(linux|windows)/manifest\.json)", [manifest](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server_.Get(R"(/blobs/([0-9a-f]{64}))", [m, game, launcher](const httplib::Request& req, httplib::Response& res) {
    const std::string digest = req.matches[1];
    if (digest == m.files[0].sha256) {
      res.set_content(game, "application/octet-stream");
    } else if (digest == m.launcher.sha256) {
      std::ifstream in(launcher, std::ios::binary);
      res.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "application/octet-stream");
    } else {
      res.status = 404;
    }
  });
  if (!snapshot.empty()) {
    server_.Get("/kestrune/api/state", [this, snapshot](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("seen") != "0") {  // seen already: hold the poll, as a lobby does
        std::unique_lock lock(mutex_);
        stopping_cv_.wait_for(lock, 60s, [this] { return stopping_; });
      }
      res.set_content(snapshot, "application/json");
    });
  }
  server_.Post("/kestrune/api/login", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name;
    try {
      name = nlohmann::json::parse(req.body).at("name").get<std::string>();
    } catch (const std::exception&) {
      res.status = 400;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      sign_in_names_.push_back(name);
    }
    res.set_content(nlohmann::json{{"name", name}, {"token", "t-1"}}.dump(), "application/json");
  });
  server_.Post(R"(/kestrune/api/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name;
    try {
      name = nlohmann::json::parse(req.body).at("name").get<std::string>();
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::string(req.matches[1]) + " " + name);
    res.status = 204;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

std::vector<std::string> LoopbackServer::sign_in_names() {
  std::lock_guard lock(mutex_);
  return sign_in_names_;
}

std::vector<std::string> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

#ifndef _WIN32
VirtualScreen::VirtualScreen(int width, int height, int dpi) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string dots = std::to_string(dpi);
    // -displayfd: the server picks a free display and writes its number there once ready.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-dpi", dots.c_str(),
             "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

VirtualScreen::~VirtualScreen() {
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGTERM);
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid_), &status, 0);
}
#endif

}  // namespace kestrune::test
