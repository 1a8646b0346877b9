#include "support/play_fixture.h"

#include <unistd.h>

namespace kestrune::test {

PlayFixture::PlayFixture() {
  static std::atomic<int> serial{0};
  data_dir = std::filesystem::temp_directory_path() /
             ("kestrune-play-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(data_dir);
  std::filesystem::create_directories(data_dir);
  auto counter = redraws;
  auto seen = seen_;
  lobby = std::make_shared<SharedLobby>(LobbyClient("http://127.0.0.1:9"), Redraw([counter, seen] {
                                          ++*counter;
                                          std::lock_guard lock(seen->mutex);
                                          auto lobby = seen->lobby.lock();
                                          if (!lobby) return;
                                          auto play = lobby->locked([](const LobbyFields& f) { return f.play; });
                                          if (play && (seen->statuses.empty() || seen->statuses.back() != *play))
                                            seen->statuses.push_back(*play);
                                        }),
                                        data_dir);
  std::lock_guard lock(seen_->mutex);
  seen_->lobby = lobby;
}

PlayFixture::~PlayFixture() {
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
}

std::vector<PlayStatus> PlayFixture::statuses_seen() const {
  std::lock_guard lock(seen_->mutex);
  return seen_->statuses;
}

}  // namespace kestrune::test
