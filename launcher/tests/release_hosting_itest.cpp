// A release as a studio hosts it: written by kestrune-publish, served as plain files by a
// real web server (nginx on loopback, TLS with a certificate authority of the test's own),
// installed by the update flow over HTTP/2 and over HTTP/1.1.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "http/http.h"
#include "manifest/signing.h"
#include "platform/process.h"
#include "support/nginx_server.h"
#include "support/release_server.h"
#include "support/scratch_dir.h"
#include "text/catalog.h"
#include "update/update_flow.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::NginxOptions;
using test::NginxServer;
using test::ScratchDir;
using update_test::read_all;
using update_test::write_all;

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// A game folder (several blocks' worth of data, a tiny file, an empty one, an executable)
// and a launcher, published signed into `out`.
struct PublishedRelease {
  ScratchDir scratch{"kestrune-hosting-test"};
  fs::path game = scratch / "game";
  fs::path out = scratch / "out";
  fs::path launcher = scratch / "tools" / "kestrune-launcher";
  SecretKey key = generate_secret_key();
  std::vector<std::pair<std::string, std::string>> files = {
      {"bin/game", "#!/bin/sh\necho game\n"},
      {"data/levels/one.pak", pattern(3'000'000, 1)},
      {"data/levels/two.pak", pattern(70'000, 2)},
      {"data/names with spaces.txt", "a file whose name needs escaping"},
      {"empty.dat", ""},
  };

  PublishedRelease() {
    for (const auto& [path, content] : files) write_all(game / path, content);
    fs::permissions(game / "bin/game", fs::perms(0755));
    write_all(launcher, "launcher bytes");
    const fs::path key_file = scratch / "studio.key";
    write_all(key_file, *key.to_file_text(std::nullopt));
    auto tool = spawn_process({fs::path(KESTRUNE_BIN_DIR) / ("kestrune-publish" KESTRUNE_EXE_SUFFIX),
                               {"--game-dir", game.string(), "--game", "bin/game", "--launcher", launcher.string(),
                                "--version", "2.0", "--platform", "linux", "--out", out.string(), "--sign",
                                key_file.string()}});
    EXPECT_TRUE(tool) << tool.error().chain();
    if (tool) {
      auto code = tool->wait();
      EXPECT_TRUE(code && *code == 0) << "kestrune-publish failed";
    }
  }

  UpdateConfig config(const fs::path& data, const std::string& base, const std::string& ca_file) const {
    UpdateConfig c;
    c.data_dir = data;
    c.base_url = base;
    c.platform = "linux";
    c.release_keys = std::vector<PublicKey>{key.public_key()};
    c.settings.download.ca_file = ca_file;
    c.settings.download.connect_timeout = std::chrono::milliseconds(5000);
    c.settings.download.low_speed_time = std::chrono::seconds(10);
    c.self.running_program = [l = launcher] { return Result<fs::path>(l); };  // already current
    c.self.restart = [](const fs::path&, const std::vector<std::string>&) -> Result<void> {
      return fail("must not restart");
    };
    return c;
  }
};

// The server is the host's nginx: the Linux suites need it (scripts/setup installs it), and
// the Windows suites start it through Wine; on Windows itself there is none to start.
#ifdef _WIN32
#define SKIP_WITHOUT_NGINX() \
  if (!NginxServer::program()) GTEST_SKIP() << "no host nginx to start (the Windows suites start it under Wine)"
#else
#define SKIP_WITHOUT_NGINX() (void)0
#endif

UpdateState install(const UpdateConfig& c) {
  fs::create_directories(c.data_dir);
  auto [tx, rx] = UpdateChannel::make();
  return run_update(c, tx, Redraw{});
}

std::string failure_of(const UpdateState& s) {
  return std::holds_alternative<Failed>(s) ? text::told(std::get<Failed>(s).error) : "";
}

TEST(ReleaseHosting, InstallsASignedReleaseFromAStaticWebServerOverHttp2AndHttp1) {
  SKIP_WITHOUT_NGINX();
  PublishedRelease rel;
  NginxServer server({.root = rel.out});
  ASSERT_TRUE(server.ready()) << server.error();

  struct Case {
    NginxServer::Listener listener;
    const char* protocol;
  };
  const char* tls_protocol = "HTTP/2.0";
#ifdef _WIN32
  // The Windows libcurl offers HTTP/2 through Schannel's ALPN, which it turns off by itself
  // under Wine (Wine's Schannel does not negotiate it), so there it speaks HTTP/1.1.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) tls_protocol = "HTTP/1.1";
#endif
  for (const Case& c : {Case{NginxServer::Listener::Tls, tls_protocol}, Case{NginxServer::Listener::TlsHttp1, "HTTP/1.1"}}) {
    SCOPED_TRACE(c.protocol);
    ScratchDir data{"kestrune-hosting-test"};
    const std::size_t before = server.requests().size();
    UpdateState last = install(rel.config(data.path(), server.url(c.listener), server.ca_file().string()));
    ASSERT_TRUE(std::holds_alternative<Ready>(last)) << failure_of(last);
    for (const auto& [path, content] : rel.files) EXPECT_EQ(read_all(game_dir(data.path()) / path), content) << path;
    EXPECT_EQ(read_all(installed_record_path(data.path())), read_all(rel.out / "linux" / "manifest.json"));

    // The manifest, its signature, every non-empty file's chunk list and the packs of their
    // chunks (by range: 206), all answered over the protocol this listener speaks.
    const auto requests = server.requests();
    ASSERT_GT(requests.size(), before);
    std::vector<std::string> uris;
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].protocol, c.protocol) << requests[i].uri;
      const bool pack = requests[i].uri.starts_with("/chunks/packs/");
      EXPECT_EQ(requests[i].status, pack ? 206 : 200) << requests[i].uri;
      uris.push_back(requests[i].uri);
    }
    for (const char* want : {"/linux/manifest.json", "/linux/manifest.json.minisig"})
      EXPECT_NE(std::find(uris.begin(), uris.end(), want), uris.end()) << want;
    EXPECT_GE(uris.size(), rel.files.size() + 1);  // the empty file may need no request
  }
}

TEST(ReleaseHosting, AServerCertificateFromAnAuthorityNotTrustedIsRefused) {
  SKIP_WITHOUT_NGINX();
  PublishedRelease rel;
  NginxServer server({.root = rel.out});
  ASSERT_TRUE(server.ready()) << server.error();
  NginxServer other({.root = rel.out});  // its own, different authority
  ASSERT_TRUE(other.ready()) << other.error();

  struct Case {
    const char* name;
    std::string ca_file;
  };
  for (const Case& c : {Case{"the system's authorities", ""}, Case{"another test authority", other.ca_file().string()}}) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Wine's Schannel leaves the check against the system's authorities undone (Windows
    // does it); a given authority file is checked by the transport itself, there too.
    if (c.ca_file.empty() && ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) continue;
#endif
    ScratchDir data{"kestrune-hosting-test"};
    UpdateState last = install(rel.config(data.path(), server.url(), c.ca_file));
    ASSERT_TRUE(std::holds_alternative<Failed>(last));
    EXPECT_NE(failure_of(last).find("could not be reached"), std::string::npos) << failure_of(last);
    EXPECT_FALSE(fs::exists(installed_record_path(data.path())));
    EXPECT_TRUE(server.requests().empty()) << "no request may pass a refused handshake";
  }
}

// What the update relies on the web server for: byte ranges (or their absence), and the
// faults the fixture is asked to show.
TEST(ReleaseHosting, ServesRangesAndConfiguredFaults) {
  SKIP_WITHOUT_NGINX();
  ScratchDir root{"kestrune-hosting-test"};
  const std::string body = pattern(100'000, 7);
  write_all(root / "blobs" / "big", body);
  write_all(root / "gone" / "file", "never served");

  NginxServer ranged({.root = root.path(), .statuses = {{"/gone/", 503}}});
  NginxServer whole({.root = root.path(), .ranges = false});
  ASSERT_TRUE(ranged.ready()) << ranged.error();
  ASSERT_TRUE(whole.ready()) << whole.error();

  struct Case {
    const char* name;
    const NginxServer* server;
    NginxServer::Listener listener;
    std::string path;
    std::string range;
    long status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"a range over HTTP/2", &ranged, NginxServer::Listener::Tls, "/blobs/big", "bytes=1000-1999", 206,
       body.substr(1000, 1000)},
      {"an open range over HTTP/1.1", &ranged, NginxServer::Listener::TlsHttp1, "/blobs/big", "bytes=99990-", 206,
       body.substr(99990)},
      {"a range over plain HTTP", &ranged, NginxServer::Listener::Plain, "/blobs/big", "bytes=0-9", 206,
       body.substr(0, 10)},
      {"ranges off: the whole file", &whole, NginxServer::Listener::Tls, "/blobs/big", "bytes=1000-1999", 200, body},
      {"a fault by prefix", &ranged, NginxServer::Listener::Tls, "/gone/file", "", 503, ""},
      {"a missing file", &ranged, NginxServer::Listener::Tls, "/blobs/none", "", 404, ""},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = c.server->url(c.listener) + c.path;
    req.ca_file = c.server->ca_file().string();
    if (!c.range.empty()) req.headers.push_back({"Range", c.range});
    auto reply = http_request(req);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error().text;
    EXPECT_EQ(reply->status, c.status) << c.name;
    if (c.status < 300) {
      EXPECT_EQ(reply->body, c.reply) << c.name;
    } else {
      EXPECT_EQ(reply->body.find("never served"), std::string::npos) << c.name;
    }
  }
  const auto logged = ranged.requests();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front().range, "bytes=1000-1999");
  EXPECT_EQ(logged.front().body_bytes, 1000u);
}

}  // namespace
}  // namespace kestrune
