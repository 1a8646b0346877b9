#include "support/release_server.h"

#include <httplib.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sha256.h"
#include "support/test_lobby.h"

namespace kestrune::update_test {

namespace {
// The few socket calls the scripted server makes, on either system.
#ifdef _WIN32
int poll_fd(pollfd* p, unsigned long n, int timeout_ms) { return ::WSAPoll(p, n, timeout_ms); }
void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
constexpr int kNoSignal = 0;  // Windows raises no signal on a closed connection
#else
int poll_fd(pollfd* p, nfds_t n, int timeout_ms) { return ::poll(p, n, timeout_ms); }
void close_socket(int fd) { ::close(fd); }
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif
}  // namespace

ReleaseServer::ReleaseServer() : server_(std::make_unique<httplib::Server>()) {
  // The manifest and its signature, per platform; 404 for a platform without one.
  auto per_platform = [this](std::map<std::string, std::string>& bodies, std::optional<Drip>& drip, const char* type) {
    return [this, &bodies, &drip, type](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      hits_[req.path]++;
      connections_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
      if (auto r = replies_.find(req.path); r != replies_.end()) {
        res.status = r->second.first;
        if (!r->second.second.empty()) res.set_header("Location", r->second.second);
        return;
      }
      auto it = bodies.find(req.matches[1]);
      if (it == bodies.end()) {
        res.status = 404;
        return;
      }
      if (!drip) {
        res.set_content(it->second, type);
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      const Drip d = *drip;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      res.set_content_provider(body->size(), type,
                               [this, body, d, until](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 for (auto t = std::chrono::steady_clock::now() + d.every;
                                      std::chrono::steady_clock::now() < t;)
                                   if (stopping_ || std::chrono::steady_clock::now() > until) return false;
                                   else std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 const std::size_t n = std::min(d.bytes, body->size() - offset);
                                 return n == 0 || sink.write(body->data() + offset, n);
                               });
    };
  };
  server_->Get(R"(/([a-z0-9]+)/manifest\.json)", per_platform(manifests_, manifest_drip_, "application/json"));
  server_->Get(R"(/([a-z0-9]+)/manifest\.json\.minisig)", per_platform(signatures_, signature_drip_, "text/plain"));
  server_->Get(R"(/blobs/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    Fault fault = Fault::None;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      hits_[req.path]++;
      connections_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
      auto it = blobs_.find(req.matches[1]);
      if (it == blobs_.end()) {
        res.status = 404;
        return;
      }
      body = it->second;
      if (auto f = faults_.find(req.matches[1]); f != faults_.end()) fault = f->second;
      if (auto d = delays_.find(req.matches[1]); d != delays_.end()) delay = d->second;
    }
    std::this_thread::sleep_for(delay);
    switch (fault) {
      case Fault::None:
        break;
      case Fault::ExtraByte:
        body += 'x';
        break;
      case Fault::MissingByte:
        if (!body.empty()) body.pop_back();
        break;
      case Fault::ChangedByte:
        if (!body.empty()) body[0] = static_cast<char>(body[0] ^ 1);
        break;
      case Fault::NotFound:
        res.status = 404;
        res.set_content("no such blob", "text/plain");
        return;
      case Fault::Unavailable:
        res.status = 503;
        res.set_content("try later", "text/plain");
        return;
      case Fault::CloseMidBody: {
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   std::size_t half = shared->size() / 2;
                                   if (offset >= half) return false;  // drops the connection
                                   sink.write(shared->data() + offset, half - offset);
                                   return true;
                                 });
        return;
      }
      case Fault::StallMidBody: {
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   std::size_t half = shared->size() / 2;
                                   if (offset < half) {
                                     sink.write(shared->data() + offset, half - offset);
                                     return true;
                                   }
                                   // Nothing more until the server stops (bounded, should a
                                   // client never give up).
                                   for (int i = 0; i < 3000 && !stopping_; ++i)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   return false;
                                 });
        return;
      }
    }
    res.set_content(body, "application/octet-stream");
  });
  // As a release server should: one connection carries request after request, each reply
  // sent without waiting for the client's acknowledgement of the last.
  server_->set_keep_alive_max_count(100'000);
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind the test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kestrune::test::warm_up_http_server(port_);
}

ReleaseServer::~ReleaseServer() {
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReleaseServer::set_drip(bool signature, std::size_t bytes, std::chrono::milliseconds every) {
  std::lock_guard lock(mutex_);
  (signature ? signature_drip_ : manifest_drip_) = Drip{bytes, every};
}

void ReleaseServer::set_reply(const std::string& path, int status, std::string location) {
  std::lock_guard lock(mutex_);
  replies_[path] = {status, std::move(location)};
}

void ReleaseServer::set_manifest(const std::string& platform, std::string body) {
  std::lock_guard lock(mutex_);
  manifests_[platform] = std::move(body);
}

void ReleaseServer::set_signature(const std::string& platform, std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  if (body) signatures_[platform] = std::move(*body);
  else signatures_.erase(platform);
}

std::string ReleaseServer::put_blob(const std::string& content) {
  std::string sha = sha256_hex(content.data(), content.size());
  std::lock_guard lock(mutex_);
  blobs_[sha] = content;
  return sha;
}

void ReleaseServer::set_fault(const std::string& sha256, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[sha256] = fault;
}

void ReleaseServer::set_delay(const std::string& sha256, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[sha256] = delay;
}

int ReleaseServer::connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

ScriptedServer::ScriptedServer(std::string reply, Then then) : reply_(std::move(reply)), then_(then) {
  listener_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("could not start the scripted server");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    std::vector<int> held;
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll_fd(&p, 1, 20) <= 0) continue;
      int fd = static_cast<int>(::accept(listener_, nullptr, nullptr));
      if (fd < 0) continue;
      ++connections_;
      // The request head, up to its blank line (or a closed connection, or a second).
      std::string head;
      char buf[4096];
      for (int waited = 0; head.find("\r\n\r\n") == std::string::npos && waited < 50 && !stopping_;) {
        pollfd q{fd, POLLIN, 0};
        if (poll_fd(&q, 1, 20) <= 0) {
          ++waited;
          continue;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      (void)::send(fd, reply_.data(), static_cast<int>(reply_.size()), kNoSignal);
      if (then_ == Then::Reset) {
        linger l{1, 0};  // close with RST instead of FIN
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        close_socket(fd);
      } else {
        held.push_back(fd);
      }
    }
    for (int fd : held) close_socket(fd);
  });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close_socket(listener_);
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int closed_port() {
#ifdef _WIN32
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);  // counted; stays started for the test program
#endif
  int fd = static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
#ifdef _WIN32
  int len = sizeof addr;
#else
  socklen_t len = sizeof addr;
#endif
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif  // never listened: connections to it are refused
  return ntohs(addr.sin_port);
}

Entry entry_for(const std::string& path, const std::string& content, bool executable) {
  return Entry{path, sha256_hex(content.data(), content.size()), content.size(), executable};
}

Manifest make_manifest(const std::string& version, const std::vector<ReleaseFile>& files, const ReleaseFile& launcher) {
  Manifest m;
  m.version = version;
  m.notes = {"Notes for " + version};
  m.launcher = entry_for(launcher.path, launcher.content, launcher.executable);
  for (const auto& f : files) m.files.push_back(entry_for(f.path, f.content, f.executable));
  m.game = files.empty() ? "game" : files.front().path;
  return m;
}

void publish(ReleaseServer& server, const std::string& platform, const Manifest& manifest,
             const std::vector<ReleaseFile>& files, const ReleaseFile& launcher) {
  for (const auto& f : files) server.put_blob(f.content);
  server.put_blob(launcher.content);
  server.set_manifest(platform, manifest_to_pretty_json(manifest));
}

std::string signature_for(const SecretKey& key, const std::string& text, const ReleaseStamp& stamp,
                          SignatureAlgorithm algorithm) {
  auto signature = key.sign(text, release_stamp_text(stamp), algorithm);
  if (!signature) throw std::runtime_error(signature.error().chain());
  return signature_to_text(*signature);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace kestrune::update_test
