// The text fields and choices the panels edit, kept by LauncherApp across frames.
// GUI thread.
#pragma once

#include <optional>
#include <string>

namespace kestrune {

enum class PlayMode { Solo, Host, Join };

struct UiState {
  std::string address_text;     // "Friend's address"; starts as the trimmed last_host.txt
  std::string signin_name;
  std::string signin_password;
  std::string friend_name;      // "Add a friend by name"
  PlayMode play_mode = PlayMode::Solo;
};

}  // namespace kestrune
