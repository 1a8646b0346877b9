#include "support/play_fixture.h"

namespace kestrune::test {

PartyMatchSettings fast_party_match() {
  PartyMatchSettings s;
  s.tick = std::chrono::milliseconds(50);
  s.host_ready_limit = std::chrono::seconds(10);
  s.join_wait_limit = std::chrono::seconds(20);
  s.ready_receive_timeout = std::chrono::milliseconds(50);
  s.probe_window = std::chrono::milliseconds(400);
  s.tunnel_bind = SocketAddress::loopback_v4(0);
  s.match_end_retry = std::chrono::milliseconds(100);
  return s;
}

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
