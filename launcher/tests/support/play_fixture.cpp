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
  lobby = std::make_shared<SharedLobby>(LobbyClient("http://127.0.0.1:9"), Redraw([counter] { ++*counter; }),
                                        data_dir);
}

PlayFixture::~PlayFixture() {
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
}

}  // namespace kestrune::test
