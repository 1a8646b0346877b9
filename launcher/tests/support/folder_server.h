// A release folder as a static web server serves it: every file under the root at its
// path below the base address, byte ranges included (cpp-httplib on 127.0.0.1, port 0).
// It can misbehave on purpose for the requests under a path prefix, and counts what it
// sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace kestrune::update_test {

class FolderServer {
 public:
  enum class Fault {
    None,
    NoRanges,     // answers a range request with the whole file (200), as a server without ranges
    Unavailable,  // 503
    FlipByte,     // one byte in the middle of the file changed
    Shorter,      // the file without its last 100 bytes
  };
  explicit FolderServer(std::filesystem::path root);
  ~FolderServer();  // stops the server and joins its thread

  std::string base_url() const;  // no trailing slash
  // For every request whose path (below the base, like "chunks/packs/") starts with `prefix`.
  void set_fault(const std::string& prefix, Fault fault);
  // Body bytes sent, and requests answered, for paths starting with `prefix`.
  std::uint64_t bytes_sent(const std::string& prefix) const;
  int requests(const std::string& prefix) const;
  void reset_counts();

 private:
  std::filesystem::path root_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::uint64_t> sent_;  // path -> bytes
  std::map<std::string, int> requests_;
};

}  // namespace kestrune::update_test
