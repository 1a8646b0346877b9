#include "support/play_fixture.h"

namespace kestrune::test {

PlayFixture::PlayFixture() {
  auto counter = redraws;
  lobby = std::make_shared<SharedLobby>(LobbyClient("http://127.0.0.1:9"), Redraw([counter] { ++*counter; }),
                                        data_dir);
}

}  // namespace kestrune::test
