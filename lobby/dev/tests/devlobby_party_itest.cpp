// Party matches through the dev lobby with the stand-in game itself as the installed game
// (no shell around it), so they run on every system the launcher runs on: two launcher
// cores in one process, the sealed tunnel on the direct path and, relay-only, through the
// relay. What the games say to each other is not read here; the host's tunnel hearing the
// joiner's game, and the joiner settling its path, show the match carried.
#include <gtest/gtest.h>

#include <filesystem>

#include "net/socket_address.h"
#include "play/party_match.h"
#include "server.h"
#include "session/session.h"
#include "support/play_fixture.h"
#include "support/scratch_dir.h"
#include "support/test_lobby.h"

using namespace kestrune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::eventually;

namespace {

const fs::path kGame = fs::path(KESTRUNE_BIN_DIR) / ("kestrune-demo-game" KESTRUNE_EXE_SUFFIX);


// One launcher core, its play fields read at every redraw request.
struct Core {
  test::ScratchDir data{"kestrune-party"};
  std::shared_ptr<std::vector<LobbyFields>> seen = std::make_shared<std::vector<LobbyFields>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  SharedLobbyHandle lobby;
  explicit Core(const std::string& url) {
    LobbySettings client;
    client.connect_timeout = 2000ms;
    client.action_timeout = 5000ms;
    client.poll_retry = 100ms;
    auto holder = std::make_shared<std::weak_ptr<SharedLobby>>();
    lobby = make_shared_lobby(url, Redraw([holder, seen = seen, mutex = mutex] {
                                if (auto l = holder->lock()) {
                                  auto f = l->read();
                                  std::lock_guard lock(*mutex);
                                  seen->push_back(std::move(f));
                                }
                              }),
                              data.path(), client, party_match_starter(test::fast_party_match()));
    *holder = lobby;
    // The stand-in game in its role for a few seconds: long enough to be heard.
    lobby->update([&](LobbyFields& f) { f.installed_game = InstalledGame{kGame, data.path(), "1.0.0", {"--exit-after", "4"}}; });
  }
  bool showed_path(What path) const {
    std::lock_guard lock(*mutex);
    for (const auto& f : *seen)
      if (f.match_path == path) return true;
    return false;
  }
  bool showed_everyone_connected() const {
    std::lock_guard lock(*mutex);
    for (const auto& f : *seen)
      if (f.play && f.play->detail == What::EveryoneConnected) return true;
    return false;
  }
  bool ended() const {
    auto f = lobby->read();
    return f.started_match && !f.play && f.match_stage == MatchStage::None;
  }
};

void play(bool relay_only) {
  devlobby::ServerSettings s;
  s.host = "127.0.0.1";
  s.port = 0;
  s.hold = 2s;
  s.lobby.password_iterations = 1000;
  s.lobby.relay_only_everyone = relay_only;
  auto server = devlobby::DevLobby::start(s);
  ASSERT_TRUE(server) << server.error().chain();
  test::JobTracker jobs;  // every job thread, joined before the test ends
  {
    Core ada((*server)->lobby_url()), brook((*server)->lobby_url());
    auto a = ada.lobby->client.create_account("ada", "secret-word");
    auto b = brook.lobby->client.create_account("brook", "secret-word");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(ada.lobby->client.request_with_name(endpoint::kFriendsRequest, a->token, "brook"));
    ASSERT_TRUE(brook.lobby->client.request_with_name(endpoint::kFriendsRequest, b->token, "ada"));
    ASSERT_TRUE(ada.lobby->client.request_with_name(endpoint::kPartyInvite, a->token, "brook"));
    ASSERT_TRUE(brook.lobby->client.request_with_name(endpoint::kPartyJoin, b->token, "ada"));
    begin_session(ada.lobby, *a);
    begin_session(brook.lobby, *b);
    ASSERT_TRUE(ada.lobby->client.request_without_name(endpoint::kPartyStart, a->token));

    const What path = relay_only ? What::ThroughLobby : What::DirectLink;
    EXPECT_TRUE(eventually([&] { return brook.showed_path(path); }, 20s)) << "the joiner found no path";
    EXPECT_TRUE(eventually([&] { return ada.showed_everyone_connected(); }, 20s))
        << "the joiner's game was never heard through the tunnel";
    auto match = ada.lobby->read().lobby.game;
    if (match) {
      ASSERT_TRUE(match->sealed);
      EXPECT_EQ(match->sealed->relay_only, relay_only);
    }
    EXPECT_TRUE(eventually([&] { return ada.ended() && brook.ended(); }, 20s));
    EXPECT_FALSE(ada.lobby->read().play_error);
    EXPECT_FALSE(brook.lobby->read().play_error);
    forget_sign_in(ada.lobby);
    forget_sign_in(brook.lobby);
    (*server)->stop();
    jobs.join_all();
  }
}

}  // namespace

TEST(DevLobbyParty, TheStandInGamesPlayThroughTheSealedTunnelOnTheDirectPath) { play(false); }

TEST(DevLobbyParty, RelayOnlyTheStandInGamesPlayThroughTheRelay) { play(true); }
