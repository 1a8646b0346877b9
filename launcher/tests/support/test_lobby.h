// Test helpers: a real HTTP server on 127.0.0.1 that records every request and answers
// through handlers the test installs (and that can hold a request open), a job runner
// that keeps track of the job threads, and waiting on a condition with a deadline.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

using namespace std::chrono_literals;

struct SeenRequest {
  std::string method;
  std::string path;  // without the query
  bool has_seen = false;
  std::string seen;  // the "seen" query parameter
  std::string authorization;
  std::string content_type;
  std::string body;
  std::size_t index = 0;  // arrival order among requests to the same path, from 0
  std::chrono::steady_clock::time_point at;
};

// Polls `pred` every few milliseconds until it holds or `limit` passes; returns whether
// it held. The deadline is generous: it only bounds a failing test.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s);

// Debian's cpp-httplib is a prebuilt library whose code no sanitizer sees. The first request
// it serves builds data it keeps in function-local statics; ThreadSanitizer cannot see the
// guard that orders that build before another worker thread reads the data, and reports a
// race. One request served to the end before a test begins puts the build visibly first
// (through the worker pool's lock). Every test HTTP server calls this once it listens.
void warm_up_http_server(int port);

class TestLobby {
 public:
  using Handler = std::function<void(const SeenRequest&, httplib::Response&)>;

  TestLobby();
  ~TestLobby();
  TestLobby(const TestLobby&) = delete;
  TestLobby& operator=(const TestLobby&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Replaces the handler of METHOD PATH; paths without a handler answer 404 with no body.
  void on(const std::string& method, const std::string& path, Handler handler);

  std::vector<SeenRequest> requests(const std::string& path) const;
  std::size_t count(const std::string& path) const { return requests(path).size(); }

  // For handlers: waits until `pred` holds, the holds are released, or `limit` passes.
  // Returns whether `pred` held.
  bool hold(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s);
  // Ends every hold at once (and all later ones); the server keeps answering.
  void release_holds();
  // Stops the server (after releasing the holds); idempotent.
  void stop();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  std::atomic<bool> released_{false};
  bool stopped_ = false;
};

void reply(httplib::Response& res, int status, const std::string& body,
           const std::string& content_type = "application/json");

// Installs a job runner that starts each job on a real thread it keeps; the destructor
// waits for them and restores detached threads.
class JobTracker {
 public:
  JobTracker();
  ~JobTracker();
  std::size_t started() const { return started_; }
  std::size_t running() const { return running_; }
  // Waits until no job runs; false when the limit passed first.
  bool wait_idle(std::chrono::milliseconds limit = 30s) {
    return eventually([this] { return running_ == 0; }, limit);
  }
  void join_all();

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> started_{0};
  std::atomic<std::size_t> running_{0};
};

}  // namespace kestrune::test
