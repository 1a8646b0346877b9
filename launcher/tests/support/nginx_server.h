// A real static web server for the tests and benchmarks: the system's nginx, started as a
// child of this process on free ports of 127.0.0.1, serving one folder as it stands, with
// a configuration and a throw-away certificate authority of its own made when it starts
// (openssl). It speaks HTTP/2 and HTTP/1.1 over TLS on one port (ALPN), HTTP/1.1 only over
// TLS on another, and plain HTTP/1.1 on a third; byte ranges unless told otherwise.
// No GoogleTest here: the benchmarks use it too. One thread owns an NginxServer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::test {

struct NginxOptions {
  std::filesystem::path root;  // the folder served at "/"
  bool ranges = true;          // false: a Range header is ignored, every reply is the whole file
  std::uint64_t rate_limit = 0;  // bytes a second per reply; 0: as fast as it goes
  // Path prefixes ("/blobs/ab") answered with a status instead of the file; 444 closes the
  // connection without a reply.
  std::vector<std::pair<std::string, int>> statuses;
};

// One request as the server logged it.
struct NginxRequest {
  std::string method;
  std::string uri;
  int status = 0;
  std::string protocol;  // "HTTP/2.0", "HTTP/1.1"
  std::string range;     // the Range header, empty when none came
  std::uint64_t body_bytes = 0;
};

class NginxServer {
 public:
  enum class Listener {
    Tls,        // https: HTTP/2 or HTTP/1.1, as the client asks (ALPN)
    TlsHttp1,   // https: HTTP/1.1 only
    Plain,      // http: HTTP/1.1
  };

  // Starts the server; ready() tells whether it runs, error() why not.
  explicit NginxServer(NginxOptions options);
  ~NginxServer();  // stops the server and removes its configuration, keys and logs
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // The nginx program when the system has one (and openssl to make its keys with).
  static std::optional<std::filesystem::path> program();

  bool ready() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT", no trailing slash ("localhost" on
  // Windows, whose TLS matches certificate names only).
  std::string url(Listener listener = Listener::Tls) const;
  // The certificate authority that signed the server's certificate (PEM).
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // Every request logged so far, in the order they ended.
  std::vector<NginxRequest> requests() const;
  // The bytes of reply bodies sent so far, over every request.
  std::uint64_t body_bytes() const;

 private:
  bool make_keys();
  bool start();
  void stop();

  NginxOptions options_;
  std::filesystem::path dir_;  // configuration, keys, logs, temporary files
  std::string error_;
  long pid_ = -1;
  int ports_[3] = {0, 0, 0};
};

}  // namespace kestrune::test
