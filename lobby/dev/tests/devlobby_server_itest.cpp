// The dev lobby as the launcher meets it: real HTTP on 127.0.0.1, real UDP to the relay,
// and the release directory served as files.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

using namespace kestrune;
using namespace kestrune::devlobby;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string relayed(std::uint8_t source, const std::string& payload) {
  return std::string(1, '\x07') + static_cast<char>(source) + payload;
}

// A loopback UDP socket standing in for a launcher's tunnel.
class Udp {
 public:
  Udp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Udp() { ::close(fd_); }
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  void send(std::uint16_t to_port, const std::string& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to_port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram and the port it came from; nothing after 2 s (or at once).
  std::optional<std::pair<std::string, std::uint16_t>> receive(bool wait = true) const {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::pair{std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
};

std::string be64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v & 0xff);
  return s;
}

std::string register_datagram(std::uint64_t key, std::uint16_t own_port) {
  std::string d(1, '\x01');
  d += be64(key);
  d += std::string("\x7f\x00\x00\x01", 4);
  d.push_back(static_cast<char>(own_port >> 8));
  d.push_back(static_cast<char>(own_port & 0xff));
  return d;
}

std::string relay_datagram(std::uint64_t key, std::uint8_t dest, const std::string& payload) {
  std::string d(1, '\x06');
  d += be64(key);
  d.push_back(static_cast<char>(dest));
  return d + payload;
}

class DevLobbyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    releases = std::filesystem::temp_directory_path() / ("devlobby-itest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(releases / "linux");
    std::filesystem::create_directories(releases / "blobs");
    std::ofstream(releases / "linux" / "manifest.json") << "{\"version\":\"1\"}";
    std::ofstream(releases / "blobs" / "abc", std::ios::binary) << std::string("\x00\x01\xff", 3);

    ServerSettings s;
    s.port = 0;
    s.hold = 10s;
    s.releases = releases;
    s.lobby.password_iterations = 1000;
    auto started = DevLobby::start(s);
    ASSERT_TRUE(started) << started.error().chain();
    server = std::move(*started);
  }
  void TearDown() override {
    if (server) server->stop();
    std::filesystem::remove_all(releases);
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(15, 0);
    return c;
  }
  httplib::Result post(const std::string& endpoint, const std::string& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("authorization", "Bearer " + token);
    return client().Post(("/kestrune/api/" + endpoint).c_str(), h, body, "application/json");
  }
  std::string sign_up(const std::string& name) {
    auto r = post("register", json{{"name", name}, {"password", "pw " + name}}.dump());
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? json::parse(r->body)["token"].get<std::string>() : "";
  }
  json state(const std::string& token, std::uint64_t seen = 0) {
    auto r = client().Get(("/kestrune/api/state?seen=" + std::to_string(seen)).c_str(),
                          httplib::Headers{{"authorization", "Bearer " + token}});
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  void befriend(const std::string& a_token, const std::string& a, const std::string& b_token, const std::string& b) {
    ASSERT_EQ(post("friends/request", json{{"name", b}}.dump(), a_token)->status, 200);
    ASSERT_EQ(post("friends/accept", json{{"name", a}}.dump(), b_token)->status, 200);
  }

  std::filesystem::path releases;
  std::unique_ptr<DevLobby> server;
};

}  // namespace

TEST_F(DevLobbyServer, SignInAndRefusalsOverHttp) {
  auto made = post("register", R"({"name":"ada","password":"pw ada"})");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 200);
  json session = json::parse(made->body);
  EXPECT_EQ(session["name"], "ada");
  EXPECT_EQ(session["token"].get<std::string>().size(), 64u);

  struct Case {
    std::string endpoint, body, token;
    int status;
    std::string error;
  };
  std::string token = session["token"];
  std::vector<Case> cases{
      {"register", R"({"name":"ADA","password":"x"})", "", 409, "That name is already taken."},
      {"login", R"({"name":"ada","password":"wrong"})", "", 403, "That name and password do not match an account."},
      {"login", R"({"name":"ada"})", "", 400, "The request was not understood."},
      {"login", "not json", "", 400, "The request was not understood."},
      {"friends/request", R"({"name":"zed"})", token, 404, "There is no player called zed."},
      {"party/leave", "null", token, 409, "You are not in a party."},
      {"party/start", "null", "", 401, ""},
      {"friends/request", R"({"name":"zed"})", "0123", 401, ""},
  };
  for (const auto& c : cases) {
    auto r = post(c.endpoint, c.body, c.token);
    ASSERT_TRUE(r) << c.endpoint;
    EXPECT_EQ(r->status, c.status) << c.endpoint << " " << c.body;
    if (c.status == 401) continue;
    json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_EQ(j["error"], c.error) << c.endpoint << " " << c.body;
  }

  auto again = post("login", R"({"name":"Ada","password":"pw ada"})");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200);
  EXPECT_EQ(json::parse(again->body)["name"], "ada");

  auto no_token = client().Get("/kestrune/api/state?seen=0");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  ASSERT_EQ(post("logout", "null", token)->status, 200);
  auto after = client().Get("/kestrune/api/state?seen=0", httplib::Headers{{"authorization", "Bearer " + token}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401) << "a signed-out token is no longer accepted";
}

TEST_F(DevLobbyServer, HeldPollAnswersWhenSomethingChanges) {
  std::string ada = sign_up("ada");
  std::string brook = sign_up("brook");
  json first = state(ada);
  EXPECT_EQ(first["name"], "ada");
  EXPECT_TRUE(first["party"].is_null());
  EXPECT_TRUE(first["game"].is_null());
  std::uint64_t seen = first["version"];

  auto start = std::chrono::steady_clock::now();
  auto held = std::async(std::launch::async, [&] { return state(ada, seen); });
  EXPECT_EQ(held.wait_for(200ms), std::future_status::timeout) << "the poll was not held";
  ASSERT_EQ(post("friends/request", R"({"name":"ada"})", brook)->status, 200);
  ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
  json next = held.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the hold is 10 s; the change ended it";
  EXPECT_GT(next["version"].get<std::uint64_t>(), seen);
  EXPECT_EQ(next["requests_in"], json({"brook"}));
}

TEST_F(DevLobbyServer, PartyStartAndTheRelayCarryAMatch) {
  std::string ada = sign_up("ada"), brook = sign_up("brook"), cato = sign_up("cato");
  befriend(ada, "ada", brook, "brook");
  befriend(ada, "ada", cato, "cato");
  for (auto [tok, name] : {std::pair{brook, "brook"}, std::pair{cato, "cato"}}) {
    ASSERT_EQ(post("party/invite", json{{"name", name}}.dump(), ada)->status, 200);
    ASSERT_EQ(post("party/join", R"({"name":"ada"})", tok)->status, 200);
  }
  ASSERT_EQ(post("party/start", "null", ada)->status, 200);

  json host = state(ada)["game"], joiner = state(brook)["game"], third = state(cato)["game"];
  ASSERT_TRUE(host.is_object() && joiner.is_object() && third.is_object());
  EXPECT_EQ(host["role"], "host");
  EXPECT_EQ(joiner["role"], "join");
  EXPECT_EQ(std::set<int>({host["slot"], joiner["slot"], third["slot"]}), std::set<int>({0, 1, 2}));
  EXPECT_EQ(std::set<int>({host["udp_port"], joiner["udp_port"], third["udp_port"]}).size(), 3u);
  EXPECT_EQ(std::set<int>({host["game_port"], joiner["game_port"], third["game_port"]}).size(), 3u)
      << "two launchers on one machine need different game ports";
  std::uint64_t key = host["key"];
  EXPECT_EQ(joiner["key"], key);

  // Register: answered with Registered from the seat's own port.
  Udp host_udp, joiner_udp, stranger;
  std::uint16_t host_relay = host["udp_port"], joiner_relay = joiner["udp_port"];
  stranger.send(host_relay, register_datagram(key ^ 1, stranger.port()));
  stranger.send(host_relay, std::string(1, '\x01') + be64(key));  // too short
  host_udp.send(host_relay, register_datagram(key, host_udp.port()));
  auto registered = host_udp.receive();
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->first, std::string(1, '\x02'));
  EXPECT_EQ(registered->second, host_relay);
  // The relay answers in arrival order, so any answer to the stranger would be here now.
  EXPECT_FALSE(stranger.receive(false)) << "a wrong key or a short Register got an answer";
  joiner_udp.send(joiner_relay, register_datagram(key, joiner_udp.port()));
  auto registered2 = joiner_udp.receive();
  ASSERT_TRUE(registered2);
  EXPECT_EQ(registered2->first, std::string(1, '\x02'));

  // The joiner's candidates reach the host's peers.
  json seen_by_host;
  for (int i = 0; i < 50; ++i) {
    seen_by_host = state(ada)["game"];
    bool found = false;
    for (const auto& p : seen_by_host["peers"])
      if (p["name"] == "brook" && !p["candidates"].empty()) found = true;
    if (found) break;
    std::this_thread::sleep_for(20ms);
  }
  json brook_peer;
  for (const auto& p : seen_by_host["peers"])
    if (p["name"] == "brook") brook_peer = p;
  EXPECT_EQ(brook_peer["slot"], joiner["slot"]);
  EXPECT_EQ(brook_peer["candidates"], json({"127.0.0.1:" + std::to_string(joiner_udp.port())}));

  // Relay data: dropped with a wrong key, from an unregistered sender, or too long;
  // the good one arrives at the host from the host's seat port with the joiner's slot.
  std::uint8_t joiner_slot = joiner["slot"];
  joiner_udp.send(joiner_relay, relay_datagram(key + 1, 0, "wrong key"));
  stranger.send(joiner_relay, relay_datagram(key, 0, "stranger"));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, std::string(1401, 'x')));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, std::string(1400, 'y')));
  joiner_udp.send(joiner_relay, relay_datagram(key, 0, "hello host"));
  auto big = host_udp.receive();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->first, relayed(joiner_slot, std::string(1400, 'y')));
  EXPECT_EQ(big->second, host_relay);
  auto hello = host_udp.receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->first, relayed(joiner_slot, "hello host"));

  // And back: the host addresses the joiner by slot.
  host_udp.send(host_relay, relay_datagram(key, joiner_slot, "hello joiner"));
  auto back = joiner_udp.receive();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, relayed(0, "hello joiner"));
  EXPECT_EQ(back->second, joiner_relay);

  // The host ends the match: gone for everyone.
  ASSERT_EQ(post("match/end", "null", ada)->status, 200);
  EXPECT_TRUE(state(brook)["game"].is_null());
  EXPECT_TRUE(state(cato)["game"].is_null());
}

TEST_F(DevLobbyServer, ServesTheReleaseDirectory) {
  auto manifest = client().Get("/releases/linux/manifest.json");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, "{\"version\":\"1\"}");
  auto blob = client().Get("/releases/blobs/abc");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->status, 200);
  EXPECT_EQ(blob->body, std::string("\x00\x01\xff", 3));
  EXPECT_EQ(client().Get("/releases/blobs/missing")->status, 404);
  EXPECT_EQ(client().Get("/releases/../devlobby-itest-escape")->status, 404);
}
