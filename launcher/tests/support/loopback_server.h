// Test helpers for the real-window tests: the launcher program, one loopback server that
// is both a release server and a lobby, and (POSIX) an X server of a chosen DPI. Test thread; the server
// answers on its own threads.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

// The launcher program under test.
std::filesystem::path launcher_program();

// Serves one release, whose launcher is the program under test (so it never replaces
// itself) and whose game is a small stand-in script, under update_url(); and, under
// lobby_url(), a lobby that answers the first poll of the state with `snapshot` (a state
// record in the lobby's JSON) and holds later ones until the server stops. Every sign-in
// succeeds, with the name the launcher sent, which sign_in_names() lists; every other
// request with a name is answered with 204 and listed by requests() as "endpoint name".
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::string> notes, std::string snapshot = "");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string update_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string lobby_url() const { return update_url() + "/kestrune"; }
  // The names of the sign-ins so far, in order.
  std::vector<std::string> sign_in_names();
  std::vector<std::string> requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<std::string> sign_in_names_;
  std::vector<std::string> requests_;
};

#ifndef _WIN32
// An Xvfb server of its own, with a screen of `width` × `height` at `dpi`; stopped with
// the object. display() is empty when Xvfb could not be started.
class VirtualScreen {
 public:
  VirtualScreen(int width, int height, int dpi);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;
  const std::string& display() const { return display_; }

 private:
  long pid_ = -1;
  std::string display_;
};
#endif

}  // namespace kestrune::test
