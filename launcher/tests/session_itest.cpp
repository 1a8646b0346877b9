// Sign-in, polling, sign-out and the friend and party requests against a real HTTP lobby
// on 127.0.0.1, with real job threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/log.h"
#include "play/direct_play.h"
#include "session/account.h"
#include "session/session.h"
#include "support/scratch_dir.h"
#include "support/test_lobby.h"
#include "update/update_flow.h"
#include "support/player_words.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::eventually;
using test::reply;
using test::SeenRequest;

constexpr const char* kUnreachable = "The lobby could not be reached.";

std::string snapshot_text(std::uint64_t version, const std::string& name, json game = nullptr) {
  json j = {{"version", version},   {"name", name},          {"friends", json::array({{{"name", "Bo"}, {"status", "online"}}})},
            {"requests_in", json::array()}, {"requests_out", json::array()}, {"invites", json::array()},
            {"party", nullptr},     {"game", std::move(game)}};
  return j.dump();
}

json match(std::uint64_t id) {
  return {{"id", id},     {"role", "host"}, {"key", 42},       {"slot", 0},
          {"peers", json::array({{{"slot", 1}, {"name", "Bo"}, {"candidates", {"127.0.0.1:4000"}}}})},
          {"udp_port", 5000}, {"game_port", 7777}};
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.connect_timeout = 2s;
    settings.action_timeout = 10s;
    settings.poll_timeout = 10s;
    settings.poll_retry = 300ms;
    make_lobby();
    // A lobby that holds a poll briefly while nothing changed, like the real one.
    server.on("GET", "/api/state", [this](const SeenRequest& r, httplib::Response& res) {
      server.hold([&] { return r.seen != std::to_string(version.load()); }, 150ms);
      reply(res, 200, snapshot_text(version, "Ann"));
    });
    server.on("POST", "/api/logout", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, "{}"); });
  }

  // Ends the polling job, lets held requests go and waits for every job thread. Tests
  // whose handlers use their own locals settle before those locals go (settle_at_end).
  void settle() {
    lobby->update([](LobbyFields& f) {
      f.session.reset();
      ++f.poll_generation;
    });
    server.release_holds();
    EXPECT_TRUE(jobs.wait_idle());
    jobs.join_all();
  }
  struct Settle {
    SessionTest* test;
    ~Settle() { test->settle(); }
  };
  [[nodiscard]] Settle settle_at_end() { return {this}; }

  void TearDown() override {
    settle();
    server.stop();
  }

  // The shared lobby state of the test, with a match starter when the test gives one.
  void make_lobby(MatchStarter match_starter = {}) {
    lobby =
        make_shared_lobby(server.url() + "/", Redraw([this] { ++redraws; }), dir, settings, std::move(match_starter));
  }

  // What `f` finds in a copy of the shared state.
  template <class F>
  auto fields(F&& f) {
    const LobbyFields now = lobby->read();
    return f(now);
  }
  std::optional<std::string> error() {
    return fields([](const LobbyFields& f) { return test::told(f.error); });
  }
  bool signed_in() {
    return fields([](const LobbyFields& f) { return f.session.has_value(); });
  }
  std::filesystem::path account_file() const { return dir / "account.json"; }

  void answer_login(int status, std::string body, std::string type = "application/json") {
    server.on("POST", "/api/login", [=](const SeenRequest&, httplib::Response& res) { reply(res, status, body, type); });
  }

  test::ScratchDir scratch{"kestrune-session"};
  const std::filesystem::path& dir = scratch.path();
  test::TestLobby server;
  test::JobTracker jobs;
  LobbySettings settings;
  std::atomic<int> redraws{0};
  std::atomic<std::uint64_t> version{1};
  SharedLobbyHandle lobby;
};

TEST_F(SessionTest, SignInTrimsTheNameRemembersTheSessionAndPolls) {
  std::atomic<bool> go{false};
  auto settled = settle_at_end();
  server.on("POST", "/api/login", [&](const SeenRequest&, httplib::Response& res) {
    server.hold([&] { return go.load(); });
    reply(res, 200, R"({"name":"Ann","token":"tok-secret-1"})");
  });
  lobby->update([](LobbyFields& f) { f.error = lobby_refused("old"); });

  start_sign_in(lobby, " \u3000Ann  ", "  pass word ", false);
  EXPECT_TRUE(fields([](const LobbyFields& f) { return f.signing_in; }));
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_GT(redraws.load(), 0);
  go = true;

  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 2; }));
  auto login = server.requests("/api/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"name":"Ann","password":"  pass word "})");
  EXPECT_FALSE(fields([](const LobbyFields& f) { return f.signing_in; }));
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.session; }), (Session{"Ann", "tok-secret-1"}));

  auto text = read_file(account_file());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"name":"Ann","token":"tok-secret-1"})");
#ifndef _WIN32  // on Windows the data directory's inherited access list keeps it to its owner
  struct stat st{};
  ASSERT_EQ(::stat(account_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  auto polls = server.requests("/api/state");
  EXPECT_EQ(polls[0].seen, "0");
  EXPECT_EQ(polls[0].authorization, "Bearer tok-secret-1");
  EXPECT_EQ(polls[1].seen, "1");  // the stored snapshot's version
  auto snapshot = fields([](const LobbyFields& f) { return f.lobby; });
  EXPECT_EQ(snapshot.version, 1u);
  ASSERT_EQ(snapshot.friends.size(), 1u);
  EXPECT_TRUE(fields([](const LobbyFields& f) { return f.reachable; }));

  // The lobby raises the version: the held poll answers and the next one sends it back.
  version = 2;
  ASSERT_TRUE(eventually([&] {
    auto p = server.requests("/api/state");
    return !p.empty() && p.back().seen == "2";
  }));
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.lobby.version; }), 2u);
}

TEST_F(SessionTest, CreateAccountUsesRegister) {
  server.on("POST", "/api/register",
            [](const SeenRequest&, httplib::Response& res) { reply(res, 200, R"({"name":"Neu","token":"t"})"); });
  start_sign_in(lobby, "Neu", "pw", true);
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 1; }));
  EXPECT_EQ(server.count("/api/login"), 0u);
  EXPECT_EQ(server.requests("/api/register")[0].body, R"({"name":"Neu","password":"pw"})");
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.session; }), (Session{"Neu", "t"}));
}

TEST_F(SessionTest, FailedSignInsShowTheirTextAndStaySignedOut) {
  struct Case {
    int status;
    std::string body;
    std::string type;
    std::string shown;
  };
  const Case cases[] = {
      {403, R"({"error":"Wrong name or password."})", "application/json", "Wrong name or password."},
      {500, "<html><body>Internal Server Error</body></html>", "text/html", kUnreachable},
      {401, R"({"error":"unauthorised"})", "application/json", kUnreachable},
      {200, R"({"name":"Ann","tok":"x"})", "application/json", kUnreachable},
      // A token that would add a header line of the lobby's choosing to every request.
      {200, R"({"name":"Ann","token":"tok\r\nX-Injected: yes"})", "application/json", kUnreachable},
  };
  for (const auto& c : cases) {
    answer_login(c.status, c.body, c.type);
    start_sign_in(lobby, "Ann", "pw", false);
    ASSERT_TRUE(eventually([&] { return error().has_value(); })) << c.status;
    EXPECT_TRUE(jobs.wait_idle());
    EXPECT_EQ(error(), c.shown) << c.status;
    EXPECT_FALSE(fields([](const LobbyFields& f) { return f.signing_in; }));
    EXPECT_FALSE(signed_in()) << c.status;
    EXPECT_FALSE(std::filesystem::exists(account_file()));
  }
  EXPECT_EQ(server.count("/api/state"), 0u);
}

TEST_F(SessionTest, UnauthorizedPollSignsOutSilently) {
  ASSERT_TRUE(save_account(dir, {"Ann", "stale"}));
  server.on("GET", "/api/state", [](const SeenRequest&, httplib::Response& res) { reply(res, 401, ""); });
  ASSERT_TRUE(resume_remembered_sign_in(lobby));
  ASSERT_TRUE(eventually([&] { return !signed_in(); }));
  EXPECT_TRUE(jobs.wait_idle());  // the polling job ended by itself
  EXPECT_EQ(server.count("/api/state"), 1u);
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.lobby; }), empty_snapshot(""));
  EXPECT_FALSE(resume_remembered_sign_in(lobby));
}

TEST_F(SessionTest, UnauthorizedActionSignsOutSilently) {
  ASSERT_TRUE(save_account(dir, {"Ann", "tok"}));
  ASSERT_TRUE(resume_remembered_sign_in(lobby));
  server.on("POST", "/api/friends/accept", [](const SeenRequest&, httplib::Response& res) { reply(res, 401, "no"); });
  start_name_request(lobby, endpoint::kFriendsAccept, "Bo");
  ASSERT_TRUE(eventually([&] { return !signed_in(); }));
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(SessionTest, LateUnauthorizedForAnOldSessionKeepsTheNewOne) {
  std::atomic<bool> go{false};
  auto settled = settle_at_end();
  server.on("POST", "/api/party/leave", [&](const SeenRequest&, httplib::Response& res) {
    server.hold([&] { return go.load(); });
    reply(res, 401, "");
  });
  begin_session(lobby, {"Ann", "tok-old"});
  start_plain_request(lobby, endpoint::kPartyLeave);
  ASSERT_TRUE(eventually([&] { return server.count("/api/party/leave") == 1; }));
  // Signed in again (another account) while that request was out.
  ASSERT_TRUE(save_account(dir, {"Bo", "tok-new"}));
  begin_session(lobby, {"Bo", "tok-new"});
  go = true;
  ASSERT_TRUE(eventually([&] { return jobs.running() == 1; }));  // only the new polling job
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.session; }), (Session{"Bo", "tok-new"}));
  EXPECT_TRUE(std::filesystem::exists(account_file()));
}

TEST_F(SessionTest, LateReplyAfterSignOutChangesNothing) {
  server.on("GET", "/api/state", [&](const SeenRequest&, httplib::Response& res) {
    server.hold([] { return false; });
    reply(res, 200, snapshot_text(9, "Ann", match(3)));
  });
  server.on("POST", "/api/logout", [](const SeenRequest&, httplib::Response& res) {
    reply(res, 500, "<html>down</html>", "text/html");
  });
  ASSERT_TRUE(save_account(dir, {"Ann", "tok-7"}));
  ASSERT_TRUE(resume_remembered_sign_in(lobby));
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") == 1; }));

  sign_out(lobby);
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(std::filesystem::exists(account_file()));
  ASSERT_TRUE(eventually([&] { return server.count("/api/logout") == 1; }));
  auto logout = server.requests("/api/logout")[0];
  EXPECT_EQ(logout.authorization, "Bearer tok-7");
  EXPECT_EQ(logout.body, "null");

  server.release_holds();  // the held poll answers now
  EXPECT_TRUE(jobs.wait_idle());
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.lobby; }), empty_snapshot(""));
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(error(), std::nullopt);  // the failed logout says nothing
  EXPECT_EQ(server.count("/api/state"), 1u);
  EXPECT_FALSE(resume_remembered_sign_in(lobby));
}

TEST_F(SessionTest, FailedPollsKeepTheLobbyUnreachableUntilASuccess) {
  std::vector<bool> reachable_at_arrival;
  std::vector<int> redraws_at_arrival;
  std::mutex m;
  auto settled = settle_at_end();
  server.on("GET", "/api/state", [&](const SeenRequest& r, httplib::Response& res) {
    {
      std::lock_guard lock(m);
      reachable_at_arrival.push_back(fields([](const LobbyFields& f) { return f.reachable; }));
      redraws_at_arrival.push_back(redraws.load());
    }
    if (r.index < 3) return reply(res, 500, "<html>busy</html>", "text/html");
    if (r.index > 3) server.hold([] { return false; }, 200ms);
    reply(res, 200, snapshot_text(5, "Ann"));
  });
  begin_session(lobby, {"Ann", "tok"});
  ASSERT_TRUE(eventually([&] { return fields([](const LobbyFields& f) { return f.lobby.version == 5; }); }));
  EXPECT_TRUE(fields([](const LobbyFields& f) { return f.reachable; }));
  EXPECT_EQ(error(), std::nullopt);  // polling never sets the error text

  auto polls = server.requests("/api/state");
  ASSERT_GE(polls.size(), 4u);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(reachable_at_arrival[0]);
    EXPECT_FALSE(reachable_at_arrival[1]);
    EXPECT_FALSE(reachable_at_arrival[2]);
    EXPECT_FALSE(reachable_at_arrival[3]);
    // Losing the lobby is drawn once; retries that change nothing draw nothing.
    EXPECT_EQ(redraws_at_arrival[1], redraws_at_arrival[0] + 1);
    EXPECT_EQ(redraws_at_arrival[2], redraws_at_arrival[1]);
    EXPECT_EQ(redraws_at_arrival[3], redraws_at_arrival[1]);
  }
  // The state that came back is drawn; held polls that bring the same state again are not.
  ASSERT_TRUE(eventually([&] { return server.requests("/api/state").size() >= 6; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(redraws_at_arrival[4], redraws_at_arrival[3] + 1);
    EXPECT_EQ(redraws_at_arrival[5], redraws_at_arrival[4]);
  }
  for (int i = 1; i <= 3; ++i) {
    auto gap = polls[i].at - polls[i - 1].at;
    EXPECT_GE(gap, settings.poll_retry - 20ms) << i;
    EXPECT_LT(gap, settings.poll_retry + 10s) << i;
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(polls[i].seen, "0") << i;
  if (polls.size() > 4) {
    EXPECT_EQ(polls[4].seen, "5");
  }
}

TEST_F(SessionTest, AnUnchangedAnswerWaitsOutTheGapAndAChangeIsFollowedAtOnce) {
  // A lobby that never holds a poll: versions 1, 1, 1, 2, 3, then it holds.
  auto settled = settle_at_end();
  const std::uint64_t versions[] = {1, 1, 1, 2, 3};
  server.on("GET", "/api/state", [&](const SeenRequest& r, httplib::Response& res) {
    if (r.index >= std::size(versions)) server.hold([] { return false; }, 200ms);
    reply(res, 200, snapshot_text(versions[std::min(r.index, std::size(versions) - 1)], "Ann"));
  });
  LobbySettings spaced = settings;
  spaced.poll_min_interval = 700ms;
  lobby = make_shared_lobby(server.url(), Redraw{}, dir, spaced);
  begin_session(lobby, {"Ann", "tok"});
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 6; }));

  auto polls = server.requests("/api/state");
  const char* expected_seen[] = {"0", "1", "1", "1", "2", "3"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(polls[i].seen, expected_seen[i]) << i;
  auto gap = [&](std::size_t i) { return polls[i].at - polls[i - 1].at; };
  EXPECT_LT(gap(1), 500ms) << "version 1 is new: followed at once";
  EXPECT_GE(gap(2), spaced.poll_min_interval - 20ms) << "the same version again";
  EXPECT_GE(gap(3), spaced.poll_min_interval - 20ms);
  EXPECT_LT(gap(4), 500ms) << "version 2 is new";
  EXPECT_LT(gap(5), 500ms) << "version 3 is new";
}

TEST_F(SessionTest, EachMatchIdStartsOneMatchJob) {
  std::mutex m;
  std::vector<MatchStart> started;
  auto settled = settle_at_end();
  make_lobby([&](SharedLobbyHandle, MatchStart s) {
    std::lock_guard lock(m);
    started.push_back(std::move(s));
  });
  const InstalledGame game{"/games/k/kestrune.exe", "/games/k", "1.2.0"};
  lobby->update([&](LobbyFields& f) { f.installed_game = game; });
  // Versions 1 and 2 carry match 5, version 3 match 6.
  server.on("GET", "/api/state", [&](const SeenRequest& r, httplib::Response& res) {
    if (r.index >= 3) server.hold([] { return false; }, 200ms);
    std::uint64_t v = std::min<std::uint64_t>(r.index + 1, 3);
    reply(res, 200, snapshot_text(v, "Ann", match(v < 3 ? 5 : 6)));
  });
  begin_session(lobby, {"Ann", "tok-m"});
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 4; }));
  // Seeing match 6 again, and a check from the frame update, start nothing more.
  run_party_match_check(lobby);
  std::lock_guard lock(m);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].match.id, 5u);
  EXPECT_EQ(started[1].match.id, 6u);
  EXPECT_EQ(started[0].token, "tok-m");
  EXPECT_EQ(started[0].game, game);
  ASSERT_EQ(started[0].match.peers.size(), 1u);
  EXPECT_EQ(started[0].match.peers[0].candidates[0], SocketAddress::loopback_v4(4000));
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.started_match; }), 6u);
}

TEST_F(SessionTest, MatchWaitsForTheInstalledGameAndForNoRunningGame) {
  std::atomic<int> calls{0};
  auto settled = settle_at_end();
  make_lobby([&](SharedLobbyHandle, MatchStart) { ++calls; });
  server.on("GET", "/api/state", [&](const SeenRequest& r, httplib::Response& res) {
    if (r.index >= 1) server.hold([] { return false; }, 200ms);
    reply(res, 200, snapshot_text(1, "Ann", match(8)));
  });
  begin_session(lobby, {"Ann", "tok"});
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 2; }));
  EXPECT_EQ(calls.load(), 0);  // no installed game yet

  lobby->update([](LobbyFields& f) {
    f.installed_game = InstalledGame{"g", "d", "1"};
    f.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}};
  });
  run_party_match_check(lobby);
  EXPECT_EQ(calls.load(), 0);  // a launcher-started game runs

  // A JOIN still looking up is no running game; the match supersedes it.
  const std::uint64_t request = lobby->update([](LobbyFields& f) {
    f.play.reset();
    f.error = lobby_refused("old");
    f.looking_up = "friend.example";
    return f.play_request;
  });
  run_party_match_check(lobby);
  run_party_match_check(lobby);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_FALSE(fields([](const LobbyFields& f) { return f.looking_up.has_value(); }));
  EXPECT_NE(fields([](const LobbyFields& f) { return f.play_request; }), request);
}

TEST_F(SessionTest, RequestBodiesAndTheSignedOutCase) {
  for (auto path : {"/api/friends/request", "/api/party/leave", "/api/party/start"})
    server.on("POST", path, [](const SeenRequest&, httplib::Response& res) { reply(res, 200, "{}"); });

  lobby->update([](LobbyFields& f) { f.error = lobby_refused("stays"); });
  start_name_request(lobby, endpoint::kFriendsRequest, "Bo");
  start_plain_request(lobby, endpoint::kPartyLeave);
  EXPECT_EQ(jobs.started(), 0u);  // no session: nothing happens, nothing is shown
  EXPECT_EQ(error(), "stays");

  begin_session(lobby, {"Ann", "tok-r"});
  start_name_request(lobby, endpoint::kFriendsRequest, " \tBo Bo \u00a0");
  start_plain_request(lobby, endpoint::kPartyLeave);
  EXPECT_EQ(error(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return server.count("/api/friends/request") == 1 && server.count("/api/party/leave") == 1; }));
  auto named = server.requests("/api/friends/request")[0];
  EXPECT_EQ(named.body, R"({"name":"Bo Bo"})");
  EXPECT_EQ(named.authorization, "Bearer tok-r");
  EXPECT_EQ(named.content_type, "application/json");
  EXPECT_EQ(server.requests("/api/party/leave")[0].body, "null");
}

TEST_F(SessionTest, TwoQuickAcceptsShowTheLaterRefusal) {
  server.on("POST", "/api/friends/accept", [&](const SeenRequest& r, httplib::Response& res) {
    if (r.index == 0) {
      // Both requests are out before either is answered.
      server.hold([&] { return server.count("/api/friends/accept") == 2; });
      return reply(res, 403, R"({"error":"first refusal"})");
    }
    server.hold([&] { return error() == "first refusal"; });
    reply(res, 403, R"({"error":"The request was already accepted."})");
  });
  std::atomic<bool> invite_go{false};
  auto settled = settle_at_end();
  server.on("POST", "/api/party/invite", [&](const SeenRequest&, httplib::Response& res) {
    server.hold([&] { return invite_go.load(); });
    reply(res, 200, "{}");
  });
  begin_session(lobby, {"Ann", "tok"});
  ASSERT_TRUE(eventually([&] { return fields([](const LobbyFields& f) { return f.lobby.version == 1; }); }));
  auto friends_before = fields([](const LobbyFields& f) { return f.lobby.friends; });

  start_name_request(lobby, endpoint::kFriendsAccept, "Bo");
  start_name_request(lobby, endpoint::kFriendsAccept, "Bo");
  ASSERT_TRUE(eventually([&] { return error() == "The request was already accepted."; }));
  auto accepts = server.requests("/api/friends/accept");
  ASSERT_EQ(accepts.size(), 2u);
  EXPECT_EQ(accepts[0].body, R"({"name":"Bo"})");
  EXPECT_EQ(accepts[1].body, R"({"name":"Bo"})");
  EXPECT_EQ(fields([](const LobbyFields& f) { return f.lobby.friends; }), friends_before);

  // Starting the next action clears the text before its reply comes.
  start_name_request(lobby, endpoint::kPartyInvite, "Bo");
  EXPECT_EQ(error(), std::nullopt);
  invite_go = true;
}

TEST_F(SessionTest, StartUpReadsOnlyAWholeAccount) {
  const std::pair<const char*, bool> files[] = {
      {R"({"name":"Ann"})", false},
      {"not json", false},
      {R"({"name":"Ann","token":7})", false},
      {R"({"name":"Ann","token":"tok\r\nX-Injected: yes"})", false},
      {R"({"name":"Ann","token":"tok s"})", false},
      {R"({"name":"Ann","token":"tok-s"})", true},
  };
  EXPECT_FALSE(resume_remembered_sign_in(lobby));  // no file
  for (const auto& [content, valid] : files) {
    ASSERT_TRUE(write_file_whole(account_file(), content));
    EXPECT_EQ(load_account(dir).has_value(), valid) << content;
  }
  ASSERT_TRUE(resume_remembered_sign_in(lobby));
  ASSERT_TRUE(eventually([&] { return server.count("/api/state") >= 1; }));
  EXPECT_EQ(server.requests("/api/state")[0].authorization, "Bearer tok-s");
  EXPECT_EQ(server.count("/api/login"), 0u);  // no request before polling
  EXPECT_EQ(error(), std::nullopt);
}

TEST_F(SessionTest, SecretsNeverReachTheLog) {
  const std::string password = "hunter2-pass-SECRET";
  const std::string token = "tok-VERY-SECRET-77";
  const std::filesystem::path log = dir / "launcher.log";
  log_to_file(log);
  // A data directory that does not exist: the sign-in cannot be remembered.
  auto unwritable = make_shared_lobby(server.url(), Redraw{}, dir / "missing" / "deeper", settings);
  answer_login(200, R"({"name":"Ann","token":")" + token + R"("})");
  server.on("POST", "/api/party/invite", [](const SeenRequest&, httplib::Response& res) { reply(res, 401, ""); });

  auto in = [&] { return unwritable->read().session.has_value(); };
  ::testing::internal::CaptureStderr();
  start_sign_in(unwritable, "Ann", password, false);
  bool polled = eventually([&] { return in() && server.count("/api/state") >= 1; });
  start_name_request(unwritable, endpoint::kPartyInvite, "Bo");
  bool out = eventually([&] { return !in(); });
  start_sign_in(unwritable, "Ann", password, false);
  bool again = eventually(in);
  // Signed in, the game fails to start and the release server answers 404.
  run_direct_play(unwritable, InstalledGame{dir / "no-game" / "game.exe", dir, "1.0"}, SoloMode{});
  UpdateConfig update;
  update.data_dir = dir / "data";
  update.base_url = server.url() + "/releases";
  auto [updates, received] = UpdateChannel::make();
  bool update_failed = std::holds_alternative<Failed>(run_update(update, updates, Redraw{}));
  sign_out(unwritable);
  bool logged_out = eventually([&] { return server.count("/api/logout") == 1; });
  bool idle = jobs.wait_idle();
  std::string captured = ::testing::internal::GetCapturedStderr();
  stop_log_file();
  std::string logged = read_file(log).value_or("");

  EXPECT_TRUE(polled && out && again && update_failed && logged_out && idle);
  for (const std::string& text : {captured, logged}) {
    for (const char* line : {"the sign-in will not be remembered: ", "play failed: ", "update failed: "})
      EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
  }
  EXPECT_FALSE(unwritable->read().session);
}

}  // namespace
}  // namespace kestrune
