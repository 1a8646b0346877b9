// Test helpers for the updater: a release server on 127.0.0.1 (cpp-httplib, port 0) that
// can misbehave on purpose, and release builders.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/signing.h"

namespace httplib {
class Server;
}

namespace kestrune::update_test {

enum class Fault {
  None,
  ExtraByte,      // the blob with one byte more
  MissingByte,    // the blob with its last byte cut
  ChangedByte,    // right length, first byte flipped
  CloseMidBody,   // announces the full length, sends half, drops the connection
  NotFound,       // 404
  Unavailable,    // 503
  StallMidBody,   // announces the full length, sends half, then sends nothing more
};

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();  // stops the server and joins its thread

  std::string base_url() const;  // no trailing slash

  // Serves `body` at base + "/" + platform + "/manifest.json".
  void set_manifest(const std::string& platform, std::string body);
  // Serves `body` at the manifest's URL + ".minisig"; nullopt: 404 there.
  void set_signature(const std::string& platform, std::optional<std::string> body);
  // The manifest's (or, with `signature`, the signature's) reply from now on: `bytes` at a
  // time, `every` apart, the whole length announced first (0 bytes: nothing after the head).
  // Bounded: it stops once the server stops or after a minute.
  void set_drip(bool signature, std::size_t bytes, std::chrono::milliseconds every);
  // The manifest's or signature's reply at `path` (like "/linux/manifest.json.minisig") from
  // now on: `status` with an empty body, and a Location header when `location` is given.
  void set_reply(const std::string& path, int status, std::string location = "");
  // Stores `content` under base + "/blobs/" + its digest; returns the digest.
  std::string put_blob(const std::string& content);
  void set_fault(const std::string& sha256, Fault fault);
  // The blob's reply (or fault) starts only after `delay`.
  void set_delay(const std::string& sha256, std::chrono::milliseconds delay);
  // How many client connections have carried requests so far.
  int connections() const;
  // How many GET requests reached base + path (path like "/blobs/<sha>").
  int hits(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> manifests_;  // platform -> body
  std::map<std::string, std::string> signatures_;  // platform -> body
  std::map<std::string, std::string> blobs_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  struct Drip {
    std::size_t bytes = 0;
    std::chrono::milliseconds every{0};
  };
  std::optional<Drip> manifest_drip_, signature_drip_;
  std::map<std::string, std::pair<int, std::string>> replies_;  // path -> status, location
  std::set<std::string> connections_;  // address:port of each client connection
  std::atomic<bool> stopping_{false};
};

// A bare TCP server on 127.0.0.1 for faults below HTTP: it reads each request's head, writes
// `reply` as it stands, then resets the connection or holds it open without a word more.
class ScriptedServer {
 public:
  enum class Then { Reset, Hold };
  ScriptedServer(std::string reply, Then then);
  ~ScriptedServer();  // closes every connection and joins its thread
  std::string base_url() const;
  int connections() const { return connections_; }

 private:
  std::string reply_;
  Then then_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_port();

struct ReleaseFile {
  std::string path;
  std::string content;
  bool executable = false;
};

Entry entry_for(const std::string& path, const std::string& content, bool executable = false);

// A format-1 manifest of `files`; the first file is the game, `launcher` its program.
Manifest make_manifest(const std::string& version, const std::vector<ReleaseFile>& files, const ReleaseFile& launcher);

// Publishes the manifest's blobs and manifest to the server.
void publish(ReleaseServer& server, const std::string& platform, const Manifest& manifest,
             const std::vector<ReleaseFile>& files, const ReleaseFile& launcher);

// The .minisig text of `text` signed by `key`, its trusted comment made from `stamp`.
std::string signature_for(const SecretKey& key, const std::string& text, const ReleaseStamp& stamp,
                          SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed);

std::string read_all(const std::filesystem::path& path);
void write_all(const std::filesystem::path& path, const std::string& content);

}  // namespace kestrune::update_test
