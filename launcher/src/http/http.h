// The one HTTP(S) client, over libcurl, used by the updater and the lobby client: single
// blocking requests (safe from several job threads at once), and HttpTransfers, several
// requests at once over a few kept connections, driven by one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool has_body = false;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{0};  // 0: no whole-request limit
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` fails.
  std::chrono::seconds low_speed_time{0};      // 0: off
  long low_speed_bytes = 1;
  // The most body bytes accepted; one more byte fails the request with TooLarge.
  std::uint64_t body_cap = std::numeric_limits<std::uint64_t>::max();
  long max_redirects = 10;
  // A PEM file of the certificate authorities to trust instead of the system's; empty: the
  // system's. Certificates are verified either way.
  std::string ca_file;
  // When set, bodies of 2xx replies are handed over block by block instead of being kept;
  // returning false stops the transfer (Aborted). Non-2xx bodies are still collected.
  std::function<bool(const char* data, std::size_t size)> on_block;
  // When set, told the reply's status once it is known, before the first on_block (a reply
  // without a body never calls it); returning false stops the transfer (Aborted). A range
  // request tells so whether it got its range (206) or the whole file (200).
  std::function<bool(long status)> on_status;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when streamed through on_block
};

struct HttpFailure {
  enum class Stage {
    Request,   // no reply: resolution, connection, TLS, time-out before the body
    Body,      // the reply started but its body stopped
    TooLarge,  // the body went past body_cap
    Aborted,   // on_block asked to stop
  };
  Stage stage = Stage::Request;
  long status = 0;   // the status when one had arrived
  std::string text;  // the transport's own words
  bool timed_out = false;  // the whole-request time-out or the least pace ended it
};

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request);

// Requests that run at the same time over at most `connections` connections to a host,
// kept open from one request to the next. One thread starts, runs and cancels; every
// request's on_block is called on that thread, inside run. Start no more transfers than
// connections when their time-outs matter: one waiting for a connection is not yet running.
class HttpTransfers {
 public:
  using Id = std::uint64_t;
  struct Ended {
    Id id;
    std::expected<HttpResponse, HttpFailure> result;
  };

  explicit HttpTransfers(std::size_t connections);
  ~HttpTransfers();  // drops whatever still runs
  HttpTransfers(const HttpTransfers&) = delete;
  HttpTransfers& operator=(const HttpTransfers&) = delete;

  // Starts a request (kept, with its on_block, until the transfer ends).
  Id start(HttpRequest request);
  // Moves every transfer along until one or more have ended, or wake was called; those that
  // ended, in the order they did (perhaps none). Empty at once when nothing runs.
  std::vector<Ended> run();
  // Makes a run that waits return soon. Any thread.
  void wake();
  // Ends a transfer now, without a result; nothing for one that has already ended.
  void cancel(Id id);
  std::size_t running() const;
  // One request, start to end, over these connections. Others move along meanwhile; what
  // ends of them is handed out by the next run.
  std::expected<HttpResponse, HttpFailure> perform(HttpRequest request);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Sets up the transport's process-wide state once (http_request does it too, when nobody
// did). Call it on the starting thread: set up first on a job thread, it can race the
// clean-up that runs when the process exits under that job.
void http_global_init();

}  // namespace kestrune
