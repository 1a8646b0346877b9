// What the player asked for, reported by the panels. The program's implementation starts
// jobs; tests record the calls. GUI thread.
#pragma once

#include <string>

namespace kestrune {

class Actions {
 public:
  virtual ~Actions() = default;

  // Sign-in panel: name trimmed by the starter, password as typed.
  virtual void start_sign_in(const std::string& name, const std::string& password, bool create) = 0;
  virtual void sign_out() = 0;
  // Friend and party actions: "friends/request", "party/invite", ... with a name.
  virtual void name_request(const std::string& endpoint, const std::string& name) = 0;
  // "party/leave", "party/start".
  virtual void plain_request(const std::string& endpoint) = 0;

  // Play panel.
  virtual void retry_update() = 0;
  virtual void play_solo() = 0;
  virtual void play_host() = 0;
  virtual void play_join(const std::string& address_text) = 0;
  virtual void clear_play_error() = 0;

  // Window chrome.
  virtual void close_window() = 0;
  virtual void minimize_window() = 0;
  // Ask for frames to keep coming (animations) for this frame.
  virtual void request_redraw() = 0;
};

}  // namespace kestrune
