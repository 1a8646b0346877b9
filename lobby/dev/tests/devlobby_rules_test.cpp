// The dev lobby's rules, driven directly: accounts, refusals, statuses, parties, matches,
// versions and the held state poll.
#include "lobby.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "secrets.h"
#include "seed.h"

using namespace kestrune;
using namespace kestrune::devlobby;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Hands out predictable ports and remembers which matches were closed.
class FakeNetwork : public MatchNetwork {
 public:
  Result<std::vector<SeatPorts>> open_match(std::uint64_t id, std::uint64_t, std::size_t seats,
                                            const std::vector<tunnel::SecretKey>& seat_keys) override {
    last_seat_keys = seat_keys;
    std::vector<SeatPorts> out;
    for (std::size_t i = 0; i < seats; ++i)
      out.push_back(SeatPorts{static_cast<std::uint16_t>(40000 + next), static_cast<std::uint16_t>(50000 + next++)});
    opened.push_back(id);
    return out;
  }
  void close_match(std::uint64_t id) override { closed.push_back(id); }
  std::vector<std::uint64_t> opened, closed;
  std::vector<tunnel::SecretKey> last_seat_keys;
  int next = 0;
};

RulesSettings fast() {
  RulesSettings s;
  s.password_iterations = 10;
  return s;
}

struct World {
  FakeNetwork net;
  Lobby lobby;
  explicit World(RulesSettings settings = fast()) : lobby(settings, &net) {}
  std::map<std::string, std::string> tok;

  std::string add(const std::string& name) {
    auto g = lobby.register_account(name, "pw");
    EXPECT_TRUE(g.has_value()) << name;
    tok[name] = g ? g->token : "";
    return tok[name];
  }
  void befriend(const std::string& a, const std::string& b) {
    ASSERT_TRUE(lobby.friend_request(tok[a], b));
    ASSERT_TRUE(lobby.friend_accept(tok[b], a));
  }
  json snap(const std::string& name) {
    auto s = lobby.state(tok[name]);
    EXPECT_TRUE(s.has_value());
    return s ? json::parse(*s) : json();
  }
  std::string status(const std::string& viewer, const std::string& of) {
    json s = snap(viewer);
    for (const auto& f : s["friends"])
      if (f["name"] == of) return f["status"];
    return "not a friend";
  }
};

}  // namespace

TEST(DevLobbyAccounts, RegisterLoginAndTheirRefusals) {
  World w;
  auto ada = w.lobby.register_account("Ada", "secret");
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->name, "Ada");
  EXPECT_EQ(ada->token.size(), 64u);

  auto taken = w.lobby.register_account("ada", "other");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, DenialKind::Conflict);
  EXPECT_EQ(taken.error().text, "That name is already taken.");

  auto again = w.lobby.login("ADA", "secret");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Ada");  // the lobby's spelling, whatever was typed
  EXPECT_NE(again->token, ada->token);

  // A wrong password and an unknown name read the same, so names cannot be probed.
  for (auto [name, pw] : {std::pair{"Ada", "Secret"}, std::pair{"nobody", "secret"}}) {
    auto r = w.lobby.login(name, pw);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, DenialKind::Forbidden);
    EXPECT_EQ(r.error().text, "That name and password do not match an account.");
  }
  for (auto bad : {"", "has space", "waytoolongnameforthislobbyx", "semi;colon"}) {
    auto r = w.lobby.register_account(bad, "pw");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, DenialKind::BadRequest);
  }
  EXPECT_FALSE(w.lobby.register_account("carl", ""));

  // Both sign-ins stay valid until each is signed out on its own.
  w.lobby.logout(ada->token);
  EXPECT_FALSE(w.lobby.state(ada->token));
  EXPECT_EQ(w.lobby.state(ada->token).error().kind, DenialKind::Unauthorized);
  EXPECT_TRUE(w.lobby.state(again->token));
}

TEST(DevLobbyPasswords, SaltedHashesCheckOnlyTheRightPassword) {
  auto a = hash_password("kestrune-demo", 1000);
  auto b = hash_password("kestrune-demo", 1000);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.hash, b.hash);
  EXPECT_EQ(a.hash.find("kestrune-demo"), std::string::npos);
  EXPECT_TRUE(password_matches(a, "kestrune-demo"));
  EXPECT_FALSE(password_matches(a, "kestrune-demo "));
  EXPECT_FALSE(password_matches(a, ""));
}

TEST(DevLobbyRules, RefusedActionsSaySoInPlainWords) {
  World w;
  for (auto n : {"ada", "brook", "cato", "dunn"}) w.add(n);
  w.befriend("ada", "brook");
  w.befriend("ada", "cato");
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "brook"));
  ASSERT_TRUE(w.lobby.party_join(w.tok["brook"], "ada"));

  struct Case {
    const char* what;
    std::function<Ruling<void>()> act;
    DenialKind kind;
    std::string text;
  };
  auto& L = w.lobby;
  auto& T = w.tok;
  std::vector<Case> cases{
      {"unknown player", [&] { return L.friend_request(T["ada"], "zed"); }, DenialKind::NotFound,
       "There is no player called zed."},
      {"add yourself", [&] { return L.friend_request(T["ada"], "ADA"); }, DenialKind::Conflict,
       "You cannot add yourself as a friend."},
      {"already friends", [&] { return L.friend_request(T["ada"], "brook"); }, DenialKind::Conflict,
       "brook is already your friend."},
      {"accept without a request", [&] { return L.friend_accept(T["ada"], "dunn"); }, DenialKind::Conflict,
       "dunn has not asked to be your friend."},
      {"remove a stranger", [&] { return L.friend_remove(T["ada"], "dunn"); }, DenialKind::Conflict,
       "dunn is not on your friend list."},
      {"invite a stranger", [&] { return L.party_invite(T["ada"], "dunn"); }, DenialKind::Forbidden,
       "You can only invite friends."},
      {"invite as a member", [&] { return L.party_invite(T["brook"], "ada"); }, DenialKind::Forbidden,
       "Only the party leader can invite players."},
      {"invite a member again", [&] { return L.party_invite(T["ada"], "brook"); }, DenialKind::Conflict,
       "brook is already in your party."},
      {"start as a member", [&] { return L.party_start(T["brook"]); }, DenialKind::Forbidden,
       "Only the party leader can start the match."},
      {"join uninvited", [&] { return L.party_join(T["cato"], "ada"); }, DenialKind::Conflict,
       "ada has not invited you."},
      {"decline uninvited", [&] { return L.party_decline(T["cato"], "ada"); }, DenialKind::Conflict,
       "ada has not invited you."},
      {"leave without a party", [&] { return L.party_leave(T["cato"]); }, DenialKind::Conflict,
       "You are not in a party."},
      {"no sign-in", [&] { return L.party_start("not-a-token"); }, DenialKind::Unauthorized, ""},
  };
  std::uint64_t before = w.snap("ada")["version"];
  for (const auto& c : cases) {
    auto r = c.act();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().text, c.text) << c.what;
  }
  EXPECT_EQ(w.snap("ada")["version"], before) << "refusals change nothing";
}

TEST(DevLobbyRules, FriendRequestsAcceptRemoveAndTakeBack) {
  World w;
  for (auto n : {"ada", "brook", "cato"}) w.add(n);
  ASSERT_TRUE(w.lobby.friend_request(w.tok["ada"], "Brook"));
  EXPECT_EQ(w.snap("ada")["requests_out"], json({"brook"}));
  EXPECT_EQ(w.snap("brook")["requests_in"], json({"ada"}));

  ASSERT_TRUE(w.lobby.friend_accept(w.tok["brook"], "ada"));
  EXPECT_EQ(w.snap("ada")["requests_out"], json::array());
  EXPECT_EQ(w.snap("brook")["requests_in"], json::array());
  EXPECT_EQ(w.status("ada", "brook"), "online");
  EXPECT_EQ(w.status("brook", "ada"), "online");

  // Asking someone who has already asked you makes you friends.
  ASSERT_TRUE(w.lobby.friend_request(w.tok["cato"], "ada"));
  ASSERT_TRUE(w.lobby.friend_request(w.tok["ada"], "cato"));
  EXPECT_EQ(w.status("cato", "ada"), "online");
  EXPECT_EQ(w.snap("cato")["requests_out"], json::array());

  // The same call declines, takes back, or ends a friendship.
  ASSERT_TRUE(w.lobby.friend_remove(w.tok["brook"], "ada"));
  EXPECT_EQ(w.status("ada", "brook"), "not a friend");
  ASSERT_TRUE(w.lobby.friend_request(w.tok["ada"], "brook"));
  ASSERT_TRUE(w.lobby.friend_remove(w.tok["ada"], "brook"));
  EXPECT_EQ(w.snap("brook")["requests_in"], json::array());
  ASSERT_TRUE(w.lobby.friend_request(w.tok["ada"], "brook"));
  ASSERT_TRUE(w.lobby.friend_remove(w.tok["brook"], "ada"));
  EXPECT_EQ(w.snap("ada")["requests_out"], json::array());
}

TEST(DevLobbyRules, StatusesFollowSignInsPartiesAndMatches) {
  RulesSettings s = fast();
  s.presence_grace = 50ms;
  FakeNetwork net;
  Lobby lobby(s, &net);
  auto ada = lobby.register_account("ada", "pw")->token;
  auto brook = lobby.register_account("brook", "pw")->token;
  ASSERT_TRUE(lobby.friend_request(ada, "brook"));
  ASSERT_TRUE(lobby.friend_accept(brook, "ada"));
  auto status_of_brook = [&] { return json::parse(*lobby.state(ada))["friends"][0]["status"]; };

  EXPECT_EQ(status_of_brook(), "online");
  std::this_thread::sleep_for(80ms);
  lobby.sweep();
  EXPECT_EQ(status_of_brook(), "offline") << "brook's launcher stopped polling";

  // A held poll keeps brook online however long it lasts.
  auto poll = std::async(std::launch::async, [&] { return lobby.wait_state(brook, 1'000'000, 400ms); });
  std::this_thread::sleep_for(150ms);
  lobby.sweep();
  EXPECT_EQ(status_of_brook(), "online");
  poll.get();

  ASSERT_TRUE(lobby.party_invite(ada, "brook"));
  ASSERT_TRUE(lobby.party_join(brook, "ada"));
  EXPECT_EQ(status_of_brook(), "in_party");
  ASSERT_TRUE(lobby.party_start(ada));
  EXPECT_EQ(status_of_brook(), "in_game");
  ASSERT_TRUE(lobby.match_end(brook));
  EXPECT_EQ(status_of_brook(), "in_party");
  ASSERT_TRUE(lobby.party_leave(brook));
  lobby.logout(brook);
  EXPECT_EQ(status_of_brook(), "offline") << "signing out is seen at once";
}

TEST(DevLobbyRules, PartyHoldsAtMostEight) {
  World w;
  w.add("lead");
  std::vector<std::string> friends;
  for (int i = 1; i <= 8; ++i) {
    friends.push_back("f" + std::to_string(i));
    w.add(friends.back());
    w.befriend("lead", friends.back());
    ASSERT_TRUE(w.lobby.party_invite(w.tok["lead"], friends.back()));
  }
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(w.lobby.party_join(w.tok[friends[i]], "lead")) << i;
  EXPECT_EQ(w.snap("lead")["party"]["members"].size(), 8u);

  auto late = w.lobby.party_join(w.tok["f8"], "lead");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "The party is full.");
  ASSERT_TRUE(w.lobby.party_leave(w.tok["f1"]));
  w.add("extra");
  w.befriend("lead", "extra");
  ASSERT_TRUE(w.lobby.party_join(w.tok["f8"], "lead"));
  auto full = w.lobby.party_invite(w.tok["lead"], "extra");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text, "The party is full.");
  EXPECT_EQ(w.snap("f8")["party"]["members"].size(), 8u);
}

TEST(DevLobbyRules, InvitesJoinLeaveAndLeadership) {
  World w;
  for (auto n : {"ada", "brook", "cato"}) w.add(n);
  w.befriend("ada", "brook");
  w.befriend("ada", "cato");
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "brook"));
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "cato"));
  EXPECT_EQ(w.snap("brook")["invites"], json({"ada"}));
  EXPECT_EQ(w.snap("ada")["party"], json({{"leader", "ada"}, {"members", {"ada"}}}));

  ASSERT_TRUE(w.lobby.party_join(w.tok["brook"], "ada"));
  EXPECT_EQ(w.snap("brook")["invites"], json::array());
  EXPECT_EQ(w.snap("brook")["party"], json({{"leader", "ada"}, {"members", {"ada", "brook"}}}));

  // The leader leaves: the next member leads, and the old leader's invites are void.
  ASSERT_TRUE(w.lobby.party_leave(w.tok["ada"]));
  EXPECT_TRUE(w.snap("ada")["party"].is_null());
  EXPECT_EQ(w.snap("cato")["invites"], json::array());
  EXPECT_TRUE(w.snap("brook")["party"].is_null()) << "a party of one with no invites is gone";

  // A declined last invite dissolves a party of one too.
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "cato"));
  ASSERT_TRUE(w.lobby.party_decline(w.tok["cato"], "ada"));
  EXPECT_TRUE(w.snap("ada")["party"].is_null());
}

TEST(DevLobbyMatches, StartGivesEveryMemberItsOwnSeat) {
  World w;
  for (auto n : {"ada", "brook", "cato"}) w.add(n);
  w.befriend("ada", "brook");
  w.befriend("ada", "cato");
  for (auto n : {"brook", "cato"}) {
    ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], n));
    ASSERT_TRUE(w.lobby.party_join(w.tok[n], "ada"));
  }
  ASSERT_TRUE(w.lobby.party_start(w.tok["ada"]));
  ASSERT_EQ(w.net.opened.size(), 1u);

  std::set<int> slots, udp_ports, game_ports;
  std::set<std::uint64_t> ids, keys;
  for (auto n : {"ada", "brook", "cato"}) {
    json g = w.snap(n)["game"];
    ASSERT_TRUE(g.is_object()) << n;
    slots.insert(g["slot"].get<int>());
    udp_ports.insert(g["udp_port"].get<int>());
    game_ports.insert(g["game_port"].get<int>());
    ids.insert(g["id"].get<std::uint64_t>());
    keys.insert(g["key"].get<std::uint64_t>());
    EXPECT_EQ(g["role"], std::string(n) == "ada" ? "host" : "join") << n;
    EXPECT_EQ(g["slot"] == 0, std::string(n) == "ada") << "the leader hosts in slot 0";
    ASSERT_EQ(g["peers"].size(), 2u) << n;
    for (const auto& p : g["peers"]) {
      EXPECT_NE(p["name"], n);
      EXPECT_NE(p["slot"], g["slot"]);
      EXPECT_EQ(p["candidates"], json::array()) << "nobody has registered yet";
    }
  }
  EXPECT_EQ(slots, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(udp_ports, (std::set<int>{40000, 40001, 40002}));
  EXPECT_EQ(game_ports.size(), 3u);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(keys.size(), 1u);

  auto twice = w.lobby.party_start(w.tok["ada"]);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "You are already in a match.");

  // A solo player's start is a match of one.
  w.add("dunn");
  ASSERT_TRUE(w.lobby.party_start(w.tok["dunn"]));
  json solo = w.snap("dunn")["game"];
  EXPECT_EQ(solo["role"], "host");
  EXPECT_EQ(solo["peers"], json::array());
  EXPECT_NE(solo["id"], *ids.begin());
}

TEST(DevLobbyMatches, CandidatesAppearAndEndingRemovesSeats) {
  World w;
  for (auto n : {"ada", "brook", "cato"}) w.add(n);
  w.befriend("ada", "brook");
  w.befriend("ada", "cato");
  for (auto n : {"brook", "cato"}) {
    ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], n));
    ASSERT_TRUE(w.lobby.party_join(w.tok[n], "ada"));
  }
  ASSERT_TRUE(w.lobby.party_start(w.tok["ada"]));
  json g = w.snap("brook")["game"];
  std::uint64_t id = g["id"];
  std::uint8_t brook_slot = g["slot"];

  std::uint64_t ada_before = w.snap("ada")["version"];
  w.lobby.seat_registered(id, brook_slot, {*SocketAddress::parse("127.0.0.1:4000"), *SocketAddress::parse("10.1.2.3:4000")});
  json ada = w.snap("ada");
  EXPECT_GT(ada["version"].get<std::uint64_t>(), ada_before);
  for (const auto& p : ada["game"]["peers"]) {
    if (p["name"] == "brook") {
      EXPECT_EQ(p["candidates"], json({"127.0.0.1:4000", "10.1.2.3:4000"}));
    }
  }
  // The same registration again is no change.
  w.lobby.seat_registered(id, brook_slot, {*SocketAddress::parse("127.0.0.1:4000"), *SocketAddress::parse("10.1.2.3:4000")});
  EXPECT_EQ(w.snap("ada")["version"], ada["version"]);

  ASSERT_TRUE(w.lobby.match_end(w.tok["brook"]));
  EXPECT_TRUE(w.snap("brook")["game"].is_null());
  ASSERT_EQ(w.snap("ada")["game"]["peers"].size(), 1u);
  EXPECT_EQ(w.snap("ada")["game"]["peers"][0]["name"], "cato");
  EXPECT_TRUE(w.net.closed.empty());

  ASSERT_TRUE(w.lobby.match_end(w.tok["ada"]));  // the host ends it for everyone
  EXPECT_TRUE(w.snap("ada")["game"].is_null());
  EXPECT_TRUE(w.snap("cato")["game"].is_null());
  EXPECT_EQ(w.net.closed, std::vector<std::uint64_t>{id});
  EXPECT_TRUE(w.lobby.match_end(w.tok["cato"])) << "ending an ended match is no fault";
  ASSERT_TRUE(w.lobby.party_start(w.tok["ada"])) << "the party can play again";
}

TEST(DevLobbyPoll, HeldPollWakesOnChangeAndOtherwiseWaitsOutTheHold) {
  World w;
  w.add("ada");
  w.add("brook");
  std::uint64_t v = w.snap("ada")["version"];

  // Behind: answered at once.
  auto t0 = std::chrono::steady_clock::now();
  auto behind = w.lobby.wait_state(w.tok["ada"], v - 1, 10s);
  ASSERT_TRUE(behind);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  // Current: held until brook's request arrives, far sooner than the hold.
  auto held = std::async(std::launch::async, [&] { return w.lobby.wait_state(w.tok["ada"], v, 20s); });
  EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout) << "answered without a change";
  t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(w.lobby.friend_request(w.tok["brook"], "ada"));
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  auto woke = held.get();
  ASSERT_TRUE(woke);
  json s = json::parse(*woke);
  EXPECT_GT(s["version"].get<std::uint64_t>(), v);
  EXPECT_EQ(s["requests_in"], json({"brook"}));

  // Nothing changes for ada: the hold runs out and the same version comes back.
  std::uint64_t now_v = s["version"];
  t0 = std::chrono::steady_clock::now();
  auto idle = w.lobby.wait_state(w.tok["ada"], now_v, 200ms);
  ASSERT_TRUE(idle);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
  EXPECT_EQ(json::parse(*idle)["version"], now_v);

  // Signing out ends a held poll with 401; shutting down answers the rest.
  auto signed_out = std::async(std::launch::async, [&] { return w.lobby.wait_state(w.tok["brook"], 1'000'000, 20s); });
  std::this_thread::sleep_for(50ms);
  w.lobby.logout(w.tok["brook"]);
  ASSERT_EQ(signed_out.wait_for(5s), std::future_status::ready);
  auto so = signed_out.get();
  ASSERT_FALSE(so);
  EXPECT_EQ(so.error().kind, DenialKind::Unauthorized);

  auto at_stop = std::async(std::launch::async, [&] { return w.lobby.wait_state(w.tok["ada"], 1'000'000, 20s); });
  std::this_thread::sleep_for(50ms);
  w.lobby.shutdown();
  ASSERT_EQ(at_stop.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(at_stop.get());
}

TEST(DevLobbyPoll, VersionRisesOnlyForThoseAChangeConcerns) {
  World w;
  for (auto n : {"ada", "brook", "cato"}) w.add(n);
  w.befriend("ada", "brook");
  auto v = [&](const char* n) { return w.snap(n)["version"].get<std::uint64_t>(); };
  std::uint64_t a = v("ada"), b = v("brook"), c = v("cato");
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "brook"));
  EXPECT_GT(v("ada"), a) << "ada's party appeared";
  EXPECT_GT(v("brook"), b) << "brook's invite appeared";
  EXPECT_EQ(v("cato"), c) << "cato sees nothing of it";
  a = v("ada");
  b = v("brook");
  ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], "brook"));  // the same invite again
  EXPECT_EQ(v("ada"), a);
  EXPECT_EQ(v("brook"), b);
}

TEST(DevLobbySeed, DemoAccountsShowEveryStatus) {
  FakeNetwork net;
  Lobby lobby(fast(), &net);
  ASSERT_TRUE(seed_demo(lobby));
  auto ada = lobby.login("ada", kDemoPassword);
  ASSERT_TRUE(ada);
  json s = json::parse(*lobby.state(ada->token));
  EXPECT_EQ(s["friends"], json::parse(R"([
    {"name":"eska","status":"in_game"}, {"name":"cato","status":"in_party"},
    {"name":"iris","status":"online"}, {"name":"brook","status":"offline"},
    {"name":"gale","status":"offline"}])"));
  EXPECT_EQ(s["requests_in"], json({"hale"}));
  EXPECT_TRUE(s["party"].is_null());
  EXPECT_TRUE(s["game"].is_null());
  EXPECT_FALSE(lobby.login("brook", "kestrune"));
  EXPECT_TRUE(lobby.login("brook", kDemoPassword));
}

TEST(DevLobbyMatches, SealedMatchesHandEachSeatItsKeysAndWithholdRelayOnlyAddresses) {
  struct Case {
    const char* what;
    bool plain;
    bool everyone;
    std::vector<std::string> relay_only;  // by name
  };
  const Case cases[] = {
      {"sealed", false, false, {}},
      {"today's plain format", true, false, {}},
      {"relay only for everyone", false, true, {}},
      {"relay only for brook", false, false, {"Brook"}},
  };
  const std::vector<std::string> names = {"ada", "brook", "cato"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RulesSettings rs = fast();
    rs.plain_tunnel = c.plain;
    rs.relay_only_everyone = c.everyone;
    rs.relay_only_players = c.relay_only;
    World w(rs);
    for (const auto& n : names) w.add(n);
    for (auto n : {"brook", "cato"}) {
      w.befriend("ada", n);
      ASSERT_TRUE(w.lobby.party_invite(w.tok["ada"], n));
      ASSERT_TRUE(w.lobby.party_join(w.tok[n], "ada"));
    }
    ASSERT_TRUE(w.lobby.party_start(w.tok["ada"]));
    const std::uint64_t id = w.snap("ada")["game"]["id"];
    for (std::uint8_t slot = 0; slot < 3; ++slot)
      w.lobby.seat_registered(id, slot, {SocketAddress::v4({10, 0, 0, slot}, 4000)});
    auto relay_only = [&](const std::string& n) {
      return c.everyone || (!c.relay_only.empty() && n == "brook");
    };

    std::set<std::string> seat_keys;
    std::map<std::pair<int, int>, std::string> pair_keys;
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
      json g = w.snap(names[slot])["game"];
      ASSERT_EQ(g["slot"], slot);
      if (c.plain) {
        EXPECT_NE(g["key"], 0u);
        EXPECT_TRUE(w.net.last_seat_keys.empty());
        for (auto field : {"seat_key", "relay_only"}) EXPECT_FALSE(g.contains(field)) << field;
        for (const auto& p : g["peers"]) {
          EXPECT_FALSE(p.contains("pair_key"));
          EXPECT_FALSE(p.contains("registered"));
          EXPECT_EQ(p["candidates"].size(), 1u);
        }
        continue;
      }
      EXPECT_EQ(g["key"], 0u) << "a sealed match has no key in clear";
      ASSERT_EQ(w.net.last_seat_keys.size(), 3u);
      EXPECT_EQ(g["seat_key"], w.net.last_seat_keys[slot].to_hex()) << "the relay holds the same seat key";
      seat_keys.insert(g["seat_key"].get<std::string>());
      EXPECT_EQ(g["relay_only"], relay_only(names[slot]));
      for (const auto& p : g["peers"]) {
        const int other = p["slot"];
        const auto key = std::pair{std::min<int>(slot, other), std::max<int>(slot, other)};
        const std::string hex = p["pair_key"];
        EXPECT_EQ(hex.size(), 64u);
        if (pair_keys.contains(key)) {
          EXPECT_EQ(pair_keys[key], hex) << "both players of a pair hold its key";
        }
        pair_keys[key] = hex;
        EXPECT_EQ(p["registered"], true);
        EXPECT_EQ(p["candidates"].size(), relay_only(p["name"]) ? 0u : 1u) << p["name"];
      }
    }
    if (!c.plain) {
      EXPECT_EQ(seat_keys.size(), 3u);
      std::set<std::string> distinct;
      for (const auto& [k, v] : pair_keys) distinct.insert(v);
      EXPECT_EQ(pair_keys.size(), 3u);
      EXPECT_EQ(distinct.size(), 3u) << "every pair its own key";
    }
  }
}
