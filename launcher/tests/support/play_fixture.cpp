#include "support/play_fixture.h"

namespace kestrune::test {

PlayFixture::PlayFixture() {
  auto counter = redraws;
  auto seen = seen_;
  lobby = std::make_shared<SharedLobby>(LobbyClient("http://127.0.0.1:9"), Redraw([counter, seen] {
                                          ++*counter;
                                          std::lock_guard lock(seen->mutex);
                                          auto lobby = seen->lobby.lock();
                                          if (!lobby) return;
                                          auto play = lobby->read().play;
                                          if (play && (seen->statuses.empty() || seen->statuses.back() != *play))
                                            seen->statuses.push_back(*play);
                                        }),
                                        data_dir);
  std::lock_guard lock(seen_->mutex);
  seen_->lobby = lobby;
}

std::vector<PlayStatus> PlayFixture::statuses_seen() const {
  std::lock_guard lock(seen_->mutex);
  return seen_->statuses;
}

}  // namespace kestrune::test
