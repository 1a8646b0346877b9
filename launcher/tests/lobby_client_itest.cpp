// LobbyClient against a real HTTP server on 127.0.0.1: URLs, headers, bodies, the status
// rules, the body cap, redirects and time-outs.
#include <gtest/gtest.h>


#include "session/lobby_client.h"
#include "platform/launch_settings.h"
#include "support/fake_environment.h"
#include "support/test_lobby.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::reply;
using test::SeenRequest;
using test::TestLobby;

// The reply body for a sign-in or a registration. It parses to Session{"Ann", "tok-1"}, the value
// the tests compare against.
constexpr const char* kSession = R"({"name":"Ann","token":"tok-1"})";
// A complete state reply with empty lists. Its version is 8, so a test that reads back 8 knows
// this body was parsed.
constexpr const char* kSnapshot =
    R"({"version":8,"name":"Ann","friends":[],"requests_in":[],"requests_out":[],"invites":[]})";

// Limits wide enough for a busy machine, so a test that expects success does not fail by time-out.
// body_cap stays at its default. Tests about a limit copy these settings and change just that one.
LobbySettings quick() {
  LobbySettings s;
  s.connect_timeout = 2s;
  s.action_timeout = 10s;
  s.poll_timeout = 10s;
  return s;
}

// Both halves matter here: the trailing slashes go, but the path in front of them stays, so
// /kestrune/// leads to /kestrune/api/login.
TEST(LobbyClient, BaseWithTrailingSlashesFromTheSettings) {
  TestLobby server;
  server.on("POST", "/kestrune/api/login", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, kSession); });
  auto settings = read_launch_settings(test::fake_environment({{"KESTRUNE_LOBBY_URL", server.url() + "/kestrune///"}}), {});
  LobbyClient client(settings.lobby_url, quick());
  EXPECT_EQ(client.base_url(), server.url() + "/kestrune");

  // The spaces around and inside the password must reach the server unchanged. Trimming it
  // anywhere on the way would turn a valid password into a different one.
  auto session = client.sign_in("Ann", " pass word ");
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, (Session{"Ann", "tok-1"}));
  auto seen = server.requests("/kestrune/api/login");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // A sign-in has no token yet, so the server must see no bearer value.
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[0].body, R"({"name":"Ann","password":" pass word "})");
}

TEST(LobbyClient, RequestsCarryTheirMethodHeadersAndBodies) {
  TestLobby server;
  server.on("POST", "/api/register", [](const SeenRequest&, httplib::Response& res) { reply(res, 201, kSession); });
  server.on("GET", "/api/state", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, kSnapshot); });
  server.on("POST", "/api/friends/request", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, "{}"); });
  server.on("POST", "/api/party/leave", [](const SeenRequest&, httplib::Response& res) { reply(res, 204, ""); });
  LobbyClient client(server.url(), quick());

  EXPECT_EQ(client.create_account("Ann", "pw"), (Session{"Ann", "tok-1"}));
  // The second argument is the version the caller already has. It travels as the seen parameter,
  // checked below as the text 7, while the token goes into the Authorization header.
  auto snapshot = client.poll_state("tok-9", 7);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->version, 8u);
  EXPECT_TRUE(client.request_with_name("friends/request", "tok-9", "Bo"));
  // A 204 with no body counts as success for an action.
  EXPECT_TRUE(client.request_without_name("party/leave", "tok-9"));

  auto reg = server.requests("/api/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].body, R"({"name":"Ann","password":"pw"})");
  auto poll = server.requests("/api/state");
  ASSERT_EQ(poll.size(), 1u);
  EXPECT_EQ(poll[0].method, "GET");
  // Checked apart from the value, so that a missing parameter and an empty one can be told apart.
  EXPECT_TRUE(poll[0].has_seen);
  EXPECT_EQ(poll[0].seen, "7");
  EXPECT_EQ(poll[0].authorization, "Bearer tok-9");
  EXPECT_EQ(poll[0].body, "");
  auto named = server.requests("/api/friends/request");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].method, "POST");
  EXPECT_EQ(named[0].authorization, "Bearer tok-9");
  EXPECT_EQ(named[0].content_type, "application/json");
  EXPECT_EQ(named[0].body, R"({"name":"Bo"})");
  auto plain = server.requests("/api/party/leave");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].authorization, "Bearer tok-9");
  EXPECT_EQ(plain[0].content_type, "application/json");
  // An action without a name still posts JSON: the four characters null, under the same content
  // type as the others.
  EXPECT_EQ(plain[0].body, "null");
}

TEST(LobbyClient, ATokenThatCouldBreakAHeaderIsNeverSent) {
  TestLobby server;
  server.on("GET", "/api/state", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, kSnapshot); });
  server.on("POST", "/api/party/leave", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, "{}"); });
  LobbyClient client(server.url(), quick());
  // Written into a header as it is, CR LF would end the Authorization line and start a second
  // header chosen by whoever supplied the token.
  const std::string injecting = "tok\r\nX-Injected: yes";
  // The handlers would answer these calls with 200, so the errors can only come from the client
  // itself. The zero counts at the end confirm that no request left.
  EXPECT_EQ(client.poll_state(injecting, 0), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(client.request_without_name("party/leave", injecting), std::unexpected(lobby_unreachable()));
  // Line breaks are not the only characters refused: a plain space inside the token is enough.
  EXPECT_EQ(client.request_with_name("party/leave", "tok en", "Bo"), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(server.count("/api/state"), 0u);
  EXPECT_EQ(server.count("/api/party/leave"), 0u);
}

// One reply is given to an action and to a sign-in, since the two read it differently. An action
// needs no content from a 200 or 204, while a sign-in must find a Session there.
TEST(LobbyClient, StatusRules) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string type;
    std::optional<Error> action;   // nothing: success
    std::optional<Error> sign_in;  // the same reply to a sign-in
  };
  const auto unreachable = lobby_unreachable();
  const auto unauthorized = lobby_unauthorized();
  const Case cases[] = {
      {"200 with a Session", 200, kSession, "application/json", std::nullopt, std::nullopt},
      {"200 that is not a Session", 200, R"({"name":"Ann"})", "application/json", std::nullopt, unreachable},
      {"204 without a body", 204, "", "application/json", std::nullopt, unreachable},
      {"403 refusal", 403, R"({"error":"You are not friends yet."})", "application/json",
       lobby_refused("You are not friends yet."), lobby_refused("You are not friends yet.")},
      {"409 refusal, unicode", 409, R"({"error":"Name \u00e9 taken"})", "application/json",
       lobby_refused("Name \u00e9 taken"), lobby_refused("Name \u00e9 taken")},
      {"500 HTML", 500, "<html><body>Internal error</body></html>", "text/html", unreachable, unreachable},
      {"502 empty", 502, "", "text/plain", unreachable, unreachable},
      {"401 with a refusal", 401, R"({"error":"go away"})", "application/json", unauthorized, unauthorized},
      {"401 HTML", 401, "<html></html>", "text/html", unauthorized, unauthorized},
      {"200 not UTF-8", 200, "\xff\xfe", "application/json", unreachable, unreachable},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the handlers and the reply belong to this row alone.
    TestLobby server;
    auto answer = [&c](const SeenRequest&, httplib::Response& res) { reply(res, c.status, c.body, c.type); };
    server.on("POST", "/api/party/invite", answer);
    server.on("POST", "/api/login", answer);
    LobbyClient client(server.url(), quick());
    auto action = client.request_with_name("party/invite", "t", "Bo");
    if (c.action) {
      EXPECT_EQ(action, std::unexpected(*c.action)) << c.what;
    } else {
      EXPECT_TRUE(action) << c.what;
    }
    auto session = client.sign_in("Ann", "pw");
    if (c.sign_in) {
      EXPECT_EQ(session, std::unexpected(*c.sign_in)) << c.what;
    } else {
      EXPECT_TRUE(session) << c.what;
    }
  }
}

TEST(LobbyClient, BodyCapIsExact) {
  TestLobby server;
  LobbySettings settings = quick();
  settings.body_cap = 1000;
  // Spaces after a JSON value are legal, so padding changes the length and nothing else. The
  // session text has 30 characters and gets 970 spaces, exactly 1000 bytes.
  std::string at_cap = std::string(kSession) + std::string(1000 - std::string(kSession).size(), ' ');
  server.on("POST", "/api/login", [&](const SeenRequest&, httplib::Response& res) { reply(res, 200, at_cap); });
  server.on("POST", "/api/register",
            [&](const SeenRequest&, httplib::Response& res) { reply(res, 200, at_cap + " "); });
  // The cap covers error replies as well. This body is 14 + 1000 = 1014 bytes, so the caller gets
  // unreachable and not the refusal "no".
  server.on("POST", "/api/party/start", [&](const SeenRequest&, httplib::Response& res) {
    reply(res, 403, R"({"error":"no"})" + std::string(1000, ' '));
  });
  LobbyClient client(server.url(), settings);
  EXPECT_TRUE(client.sign_in("Ann", "pw"));
  EXPECT_EQ(client.create_account("Ann", "pw"), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(client.request_without_name("party/start", "t"), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(LobbySettings{}.body_cap, 10u * 1024 * 1024);
}

// The default cap of 10 MiB against a state reply of that size and one byte more.
TEST(LobbyClient, StateReplyOverTenMebibytesIsRefused) {
  TestLobby server;
  const std::size_t cap = 10 * 1024 * 1024;
  const std::string at_cap = std::string(kSnapshot) + std::string(cap - std::string(kSnapshot).size(), ' ');
  server.on("GET", "/api/state", [&](const SeenRequest& r, httplib::Response& res) {
    // The seen value picks the reply: 0 gets exactly the cap, anything else one byte more. One
    // handler thus serves both polls below.
    reply(res, 200, r.seen == "0" ? at_cap : at_cap + " ");
  });
  LobbyClient client(server.url(), quick());
  auto at = client.poll_state("t", 0);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->version, 8u);
  EXPECT_EQ(client.poll_state("t", 1), std::unexpected(lobby_unreachable()));
}

TEST(LobbyClient, HeldPollEndsAsUnreachableAtItsTimeOut) {
  TestLobby server;
  server.on("GET", "/api/state", [&](const SeenRequest&, httplib::Response& res) {
    // The condition stays false, so no change of state releases the reply before the client's 400
    // ms are over.
    server.hold([] { return false; });
    reply(res, 200, kSnapshot);
  });
  LobbySettings settings = quick();
  settings.poll_timeout = 400ms;
  LobbyClient client(server.url(), settings);
  auto start = std::chrono::steady_clock::now();
  auto result = client.poll_state("t", 0);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, std::unexpected(lobby_unreachable()));
  // The lower bound shows that the client really waited and did not fail at once; 350 leaves 50 ms
  // for timer inaccuracy. The upper bound is loose on purpose, for slow machines.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 20s);
}

TEST(LobbyClient, RedirectsAreFollowedWithinLimits) {
  TestLobby server;
  server.on("POST", "/api/login", [](const SeenRequest&, httplib::Response& res) {
    res.status = 307;  // keeps the method and the body
    res.set_header("Location", "/moved/login");
  });
  server.on("POST", "/moved/login", [](const SeenRequest&, httplib::Response& res) { reply(res, 200, kSession); });
  // Redirects to itself, so only the client's own limit can end the chain.
  server.on("POST", "/api/party/start", [](const SeenRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/api/party/start");
  });
  // A redirect may not leave HTTP: a file address ends as unreachable instead of being opened.
  server.on("POST", "/api/party/leave", [](const SeenRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "file:///etc/hostname");
  });
  LobbyClient client(server.url(), quick());
  EXPECT_EQ(client.sign_in("Ann", "pw"), (Session{"Ann", "tok-1"}));
  ASSERT_EQ(server.count("/moved/login"), 1u);
  EXPECT_EQ(server.requests("/moved/login")[0].body, R"({"name":"Ann","password":"pw"})");

  EXPECT_EQ(client.request_without_name("party/start", "t"), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(server.count("/api/party/start"), 11u);  // the request and ten redirects
  EXPECT_EQ(client.request_without_name("party/leave", "t"), std::unexpected(lobby_unreachable()));
}

TEST(LobbyClient, NoServerIsUnreachable) {
  std::string url;
  {
    // The server goes away with this scope, which leaves a well-formed address that nothing
    // listens on.
    TestLobby server;
    url = server.url();
  }
  LobbyClient client(url, quick());
  EXPECT_EQ(client.sign_in("Ann", "pw"), std::unexpected(lobby_unreachable()));
  EXPECT_EQ(client.poll_state("t", 0), std::unexpected(lobby_unreachable()));
}

}  // namespace
}  // namespace kestrune
