// Decoding and encoding of the lobby records, the text helpers, and the base-URL rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "session/lobby_client.h"
#include "session/records.h"
#include "platform/text.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

json full_snapshot() {
  return json::parse(R"({
    "version": 7, "name": "Ann",
    "friends": [{"name": "Bo", "status": "in_game"}, {"name": "Cy", "status": "in_party"},
                {"name": "Di", "status": "online"}, {"name": "Ed", "status": "offline"}],
    "requests_in": ["Fay"], "requests_out": ["Gus"], "invites": ["Hal"],
    "party": {"leader": "Ann", "members": ["Ann", "Bo"]},
    "game": {"id": 18446744073709551615, "role": "join", "key": 99, "slot": 255,
             "peers": [{"slot": 0, "name": "Bo", "candidates": ["192.0.2.1:4000", "[2001:db8::1]:65535"]}],
             "udp_port": 65535, "game_port": 7777}
  })");
}

TEST(Records, FullSnapshotDecodesEveryField) {
  auto s = decode_snapshot(full_snapshot().dump());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, 7u);
  EXPECT_EQ(s->name, "Ann");
  ASSERT_EQ(s->friends.size(), 4u);
  EXPECT_EQ(s->friends[0], (Friend{"Bo", FriendStatus::InGame}));
  EXPECT_EQ(s->friends[1].status, FriendStatus::InParty);
  EXPECT_EQ(s->friends[2].status, FriendStatus::Online);
  EXPECT_EQ(s->friends[3].status, FriendStatus::Offline);
  EXPECT_EQ(s->requests_in, std::vector<std::string>{"Fay"});
  EXPECT_EQ(s->requests_out, std::vector<std::string>{"Gus"});
  EXPECT_EQ(s->invites, std::vector<std::string>{"Hal"});
  ASSERT_TRUE(s->party);
  EXPECT_EQ(*s->party, (Party{"Ann", {"Ann", "Bo"}}));
  ASSERT_TRUE(s->game);
  EXPECT_EQ(s->game->id, 18446744073709551615ull);
  EXPECT_EQ(s->game->role, MatchRole::Join);
  EXPECT_EQ(s->game->key, 99u);
  EXPECT_EQ(s->game->slot, 255);
  EXPECT_EQ(s->game->udp_port, 65535);
  EXPECT_EQ(s->game->game_port, 7777);
  ASSERT_EQ(s->game->peers.size(), 1u);
  EXPECT_EQ(s->game->peers[0].name, "Bo");
  ASSERT_EQ(s->game->peers[0].candidates.size(), 2u);
  EXPECT_EQ(s->game->peers[0].candidates[0], SocketAddress::v4({192, 0, 2, 1}, 4000));
  EXPECT_EQ(s->game->peers[0].candidates[1].to_string(), "[2001:db8::1]:65535");
}

struct SnapshotCase {
  const char* what;
  std::function<void(json&)> change;
  bool valid;
};

TEST(Records, SnapshotTable) {
  const SnapshotCase cases[] = {
      {"no party, no game", [](json& j) { j.erase("party"); j.erase("game"); }, true},
      {"party null, game null", [](json& j) { j["party"] = nullptr; j["game"] = nullptr; }, true},
      {"status away", [](json& j) { j["friends"][2]["status"] = "away"; }, false},
      {"status upper case", [](json& j) { j["friends"][0]["status"] = "ONLINE"; }, false},
      {"candidate without a port", [](json& j) { j["game"]["peers"][0]["candidates"][0] = "192.0.2.1"; }, false},
      {"v6 candidate without brackets", [](json& j) { j["game"]["peers"][0]["candidates"][0] = "2001:db8::1:5"; }, false},
      {"candidate with a host name", [](json& j) { j["game"]["peers"][0]["candidates"][0] = "lobby.example:5"; }, false},
      {"candidate not a string", [](json& j) { j["game"]["peers"][0]["candidates"][0] = 5; }, false},
      {"slot 256", [](json& j) { j["game"]["slot"] = 256; }, false},
      {"peer slot 256", [](json& j) { j["game"]["peers"][0]["slot"] = 256; }, false},
      {"udp_port 70000", [](json& j) { j["game"]["udp_port"] = 70000; }, false},
      {"game_port 65536", [](json& j) { j["game"]["game_port"] = 65536; }, false},
      {"version a fraction", [](json& j) { j["version"] = 1.5; }, false},
      {"version written as 2.0", [](json& j) { j["version"] = 2.0; }, false},
      {"version negative", [](json& j) { j["version"] = -1; }, false},
      {"version a string", [](json& j) { j["version"] = "7"; }, false},
      {"key a fraction", [](json& j) { j["game"]["key"] = 0.5; }, false},
      {"role spectate", [](json& j) { j["game"]["role"] = "spectate"; }, false},
      {"role host", [](json& j) { j["game"]["role"] = "host"; }, true},
      {"extra keys everywhere",
       [](json& j) {
         j["extra"] = {1, 2};
         j["friends"][0]["mood"] = "fine";
         j["party"]["colour"] = "red";
         j["game"]["map"] = nullptr;
         j["game"]["peers"][0]["ping"] = 3.5;
       },
       true},
      {"requests_in missing", [](json& j) { j.erase("requests_in"); }, false},
      {"invites holds a number", [](json& j) { j["invites"].push_back(3); }, false},
      {"name missing", [](json& j) { j.erase("name"); }, false},
      {"party without members", [](json& j) { j["party"].erase("members"); }, false},
      {"party a string", [](json& j) { j["party"] = "none"; }, false},
      {"game without peers", [](json& j) { j["game"].erase("peers"); }, false},
      {"friends an object", [](json& j) { j["friends"] = json::object(); }, false},
  };
  for (const auto& c : cases) {
    json j = full_snapshot();
    c.change(j);
    auto s = decode_snapshot(j.dump());
    EXPECT_EQ(s.has_value(), c.valid) << c.what;
    std::string_view what = c.what;
    if (s && (what.starts_with("no party") || what.starts_with("party null"))) {
      EXPECT_FALSE(s->party) << c.what;
      EXPECT_FALSE(s->game) << c.what;
    }
  }
}

// A match of the sealed format, and what makes it invalid: fields of one format mixed
// with the other's, or keys that are not 64 hex digits.
TEST(Records, SealedMatchFields) {
  const std::string seat(64, 'a'), pair = std::string(62, '0') + "1f";
  auto sealed = [&] {
    json j = full_snapshot();
    j["game"]["seat_key"] = seat;
    j["game"]["relay_only"] = true;
    j["game"]["peers"][0]["pair_key"] = pair;
    j["game"]["peers"][0]["registered"] = true;
    return j;
  };
  auto s = decode_snapshot(sealed().dump());
  ASSERT_TRUE(s && s->game && s->game->sealed);
  EXPECT_EQ(s->game->sealed->seat_key, *tunnel::SecretKey::from_hex(seat));
  EXPECT_TRUE(s->game->sealed->relay_only);
  EXPECT_EQ(s->game->peers[0].pair_key, tunnel::SecretKey::from_hex(pair));
  EXPECT_TRUE(s->game->peers[0].registered);
  auto plain = decode_snapshot(full_snapshot().dump());
  ASSERT_TRUE(plain && plain->game);
  EXPECT_FALSE(plain->game->sealed) << "without the new fields a match is of today's format";
  EXPECT_FALSE(plain->game->peers[0].pair_key);

  const SnapshotCase cases[] = {
      {"relay_only left out", [](json& j) { j["game"].erase("relay_only"); }, true},
      {"registered left out", [](json& j) { j["game"]["peers"][0].erase("registered"); }, true},
      {"upper-case hex", [](json& j) { j["game"]["seat_key"] = std::string(64, 'A'); }, true},
      {"a peer without its pair key", [](json& j) { j["game"]["peers"][0].erase("pair_key"); }, false},
      {"pair key without a seat key", [](json& j) { j["game"].erase("seat_key"); j["game"].erase("relay_only"); }, false},
      {"relay_only without a seat key", [](json& j) { j["game"].erase("seat_key"); j["game"]["peers"][0].erase("pair_key"); }, false},
      {"seat key of 63 digits", [](json& j) { j["game"]["seat_key"] = std::string(63, 'a'); }, false},
      {"seat key not hex", [](json& j) { j["game"]["seat_key"] = std::string(62, 'a') + "zz"; }, false},
      {"seat key a number", [](json& j) { j["game"]["seat_key"] = 7; }, false},
      {"pair key of 66 digits", [](json& j) { j["game"]["peers"][0]["pair_key"] = std::string(66, 'b'); }, false},
      {"relay_only a string", [](json& j) { j["game"]["relay_only"] = "yes"; }, false},
      {"registered a number", [](json& j) { j["game"]["peers"][0]["registered"] = 1; }, false},
  };
  for (const auto& c : cases) {
    json j = sealed();
    c.change(j);
    EXPECT_EQ(decode_snapshot(j.dump()).has_value(), c.valid) << c.what;
  }
}

TEST(Records, TextThatIsNotASnapshot) {
  const std::string u64_over = R"({"version":18446744073709551616,"name":"A","friends":[],"requests_in":[],"requests_out":[],"invites":[]})";
  const std::string minimal = R"({"version":0,"name":"A","friends":[],"requests_in":[],"requests_out":[],"invites":[]})";
  EXPECT_TRUE(decode_snapshot(minimal));
  EXPECT_FALSE(decode_snapshot(u64_over));
  EXPECT_FALSE(decode_snapshot("[]"));
  EXPECT_FALSE(decode_snapshot("null"));
  EXPECT_FALSE(decode_snapshot(""));
  EXPECT_FALSE(decode_snapshot("<html>oops</html>"));
  EXPECT_FALSE(decode_snapshot(minimal.substr(0, minimal.size() - 1)));
  EXPECT_FALSE(decode_snapshot(R"({"version":0,"name":"\xff","friends":[],"requests_in":[],"requests_out":[],"invites":[]})"));
}

TEST(Records, SessionRefusalAndAccount) {
  EXPECT_EQ(decode_session(R"({"name":"Ann","token":"t1","expires":3})"), (Session{"Ann", "t1"}));
  EXPECT_FALSE(decode_session(R"({"name":"Ann"})"));
  EXPECT_FALSE(decode_session(R"({"name":"Ann","token":5})"));
  EXPECT_FALSE(decode_session(R"(["Ann","t1"])"));

  auto r = decode_refusal(R"({"error":"That name is taken.","code":12})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "That name is taken.");
  EXPECT_FALSE(decode_refusal(R"({"message":"x"})"));
  EXPECT_FALSE(decode_refusal("<html><body>500</body></html>"));

  EXPECT_EQ(decode_account(R"({"name":"Ann","token":"t1"})"), (Account{"Ann", "t1"}));
  EXPECT_FALSE(decode_account(R"({"name":"Ann"})"));
  EXPECT_FALSE(decode_account(""));
}

// A token goes into every request's authorization header: only the bearer token68 form
// gets through, in both records that carry one.
TEST(Records, TokensOutsideTheBearerFormAreRefused) {
  struct Case {
    std::string token;
    bool valid;
  } cases[] = {
      {"t1", true},
      {"aZ09-._~+/", true},
      {"YWJj==", true},
      {std::string(64, 'f'), true},
      {"", false},
      {"=", false},
      {"ab=c", false},  // "=" only at the end
      {"tok en", false},
      {"tok\r\nX-Injected: 1", false},
      {"tok\n", false},
      {"tok\t", false},
      {"t\u00e9", false},
      {std::string("t\0", 2), false},
      {"tok,2", false},
      {"\"quoted\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string text = nlohmann::json{{"name", "Ann"}, {"token", c.token}}.dump();
    EXPECT_EQ(decode_session(text).has_value(), c.valid);
    EXPECT_EQ(decode_account(text).has_value(), c.valid);
  }
}

TEST(Records, BodiesAreCompactAndExact) {
  EXPECT_EQ(encode_credentials("Ann", "  pass word "), R"({"name":"Ann","password":"  pass word "})");
  EXPECT_EQ(encode_credentials("A\"n\\n", "p\n\x01/é"), "{\"name\":\"A\\\"n\\\\n\",\"password\":\"p\\n\\u0001/é\"}");
  EXPECT_EQ(encode_name("Bo"), R"({"name":"Bo"})");
  EXPECT_EQ(kNullBody, "null");
  EXPECT_EQ(encode_account({"Ann", "tok"}), R"({"name":"Ann","token":"tok"})");
  // What we write, we read back.
  EXPECT_EQ(decode_account(encode_account({"Ä \"x\"", "t/1+=="})), (Account{"Ä \"x\"", "t/1+=="}));
}

TEST(Text, TrimUnicodeSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ann  ", "Ann"},
      {"\t\r\nAnn\v\f", "Ann"},
      {"\u00a0\u3000Ann\u2003\u202f", "Ann"},
      {"Ann Bo", "Ann Bo"},
      {" \u00c4nn ", "\u00c4nn"},
      {"   ", ""},
      {"", ""},
      {"\u200bAnn", "\u200bAnn"},  // a zero-width space is not white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9 \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
}

TEST(LobbyBase, TrailingSlashesDropped) {
  EXPECT_EQ(LobbyClient("https://lobby.test/kestrune///").base_url(), "https://lobby.test/kestrune");
  EXPECT_EQ(LobbyClient("///").base_url(), "");
  EXPECT_EQ(LobbyClient("").base_url(), "");
}

TEST(LobbyBase, RelayHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://lobby.test:8443/kestrune", "lobby.test"},
      {"https://lobby.test:+8443/kestrune", "lobby.test"},
      {"https://lobby.test/kestrune", "lobby.test"},
      {"https://lobby.test:abc/kestrune", "lobby.test:abc"},
      {"https://lobby.test:70000/k", "lobby.test:70000"},
      {"https://lobby.test:/k", "lobby.test:"},
      {"lobby.test:8443", "lobby.test"},
      {"https://user@lobby.test:1/a:2", "user@lobby.test"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(lobby_relay_host(url), host) << url;
}

TEST(LobbyBase, RelayAddressResolvesTheBareHost) {
  EXPECT_EQ(lobby_relay_address("https://127.0.0.1:8443/kestrune", 5000), SocketAddress::loopback_v4(5000));
  EXPECT_EQ(lobby_relay_address("http://localhost/kestrune", 6000), SocketAddress::loopback_v4(6000));
  EXPECT_FALSE(lobby_relay_address("https://[::1]:8443/kestrune", 5000));  // no IPv4 address
  EXPECT_FALSE(lobby_relay_address("", 5000));
}

}  // namespace
}  // namespace kestrune
