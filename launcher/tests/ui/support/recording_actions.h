// An Actions that records what the panels asked for, for the panel tests. Test thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "main/actions.h"

namespace kestrune::test {

// Every call but the redraw request as one line: "sign_in <name>|<password>|<create>",
// "sign_out", "<endpoint> <name>", "<endpoint>", "play_join <address>", "close_window", ...
// Redraw requests, asked on every animated frame, are only counted.
class RecordingActions : public Actions {
 public:
  std::vector<std::string> calls;
  int redraws = 0;

  // How many times `call` was recorded.
  long count(std::string_view call) const { return std::ranges::count(calls, call); }

  void start_sign_in(const std::string& name, const std::string& password, bool create) override {
    calls.push_back("sign_in " + name + "|" + password + "|" + (create ? "create" : "sign-in"));
  }
  void sign_out() override { calls.push_back("sign_out"); }
  void name_request(const std::string& endpoint, const std::string& name) override {
    calls.push_back(endpoint + " " + name);
  }
  void plain_request(const std::string& endpoint) override { calls.push_back(endpoint); }
  void retry_update() override { calls.push_back("retry_update"); }
  void play_solo() override { calls.push_back("play_solo"); }
  void play_host() override { calls.push_back("play_host"); }
  void play_join(const std::string& address_text) override { calls.push_back("play_join " + address_text); }
  void clear_play_error() override { calls.push_back("clear_play_error"); }
  void close_window() override { calls.push_back("close_window"); }
  void minimize_window() override { calls.push_back("minimize_window"); }
  void request_redraw() override { ++redraws; }
};

}  // namespace kestrune::test
