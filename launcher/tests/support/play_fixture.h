// A shared lobby state for play tests: no lobby behind it (nothing here talks to one), a
// redraw counter, the play statuses seen at each redraw, and a data directory of its own
// that is removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "play/party_match.h"
#include "session/lobby_state.h"
#include "support/scratch_dir.h"

namespace kestrune::test {

// Party match limits and ticks short enough for tests, the tunnel bound to loopback.
PartyMatchSettings fast_party_match();

struct PlayFixture {
  PlayFixture();
  PlayFixture(const PlayFixture&) = delete;
  PlayFixture& operator=(const PlayFixture&) = delete;

  std::shared_ptr<std::atomic<int>> redraws = std::make_shared<std::atomic<int>>(0);
  ScratchDir scratch{"kestrune-play"};
  const std::filesystem::path& data_dir = scratch.path();
  SharedLobbyHandle lobby;

  LobbyFields fields() const {
    return lobby->read();
  }
  // Every play status the lobby state held at a redraw request, in order, repeats left out
  // (jobs ask for a redraw after each change they make).
  std::vector<PlayStatus> statuses_seen() const;

 private:
  struct Seen {
    std::mutex mutex;
    std::weak_ptr<SharedLobby> lobby;
    std::vector<PlayStatus> statuses;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

}  // namespace kestrune::test
