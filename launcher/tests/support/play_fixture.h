// A shared lobby state for play tests: no lobby behind it (nothing here talks to one), a
// redraw counter, and a data directory of its own that is removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "session/lobby_state.h"
#include "support/scratch_dir.h"

namespace kestrune::test {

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
};

}  // namespace kestrune::test
