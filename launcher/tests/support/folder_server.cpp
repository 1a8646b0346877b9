#include "support/folder_server.h"

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_lobby.h"

namespace kestrune::update_test {

FolderServer::FolderServer(std::filesystem::path root)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
  server_->Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.matches[1];
    Fault fault = Fault::None;
    {
      std::lock_guard lock(mutex_);
      ++requests_[path];
      for (const auto& [prefix, f] : faults_)
        if (path.rfind(prefix, 0) == 0) fault = f;
    }
    if (path.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    std::ifstream in(root_ / path, std::ios::binary);
    if (!in) {
      res.status = 404;
      return;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string body = ss.str();
    switch (fault) {
      case Fault::None:
      case Fault::NoRanges:
        break;
      case Fault::Unavailable:
        res.status = 503;
        res.set_content("try later", "text/plain");
        return;
      case Fault::FlipByte:
        if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x10);
        break;
      case Fault::Shorter:
        body.resize(body.size() > 100 ? body.size() - 100 : 0);
        break;
    }
    std::uint64_t sent = body.size();
    if (fault == Fault::NoRanges) {
      // A body of unknown length is never cut to a range.
      auto shared = std::make_shared<std::string>(std::move(body));
      res.status = 200;
      res.set_chunked_content_provider("application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
        if (offset < shared->size()) sink.write(shared->data() + offset, shared->size() - offset);
        else sink.done();
        return true;
      });
    } else {
      if (req.ranges.size() == 1) {
        const auto [first, second] = req.ranges.front();
        const auto size = static_cast<long long>(body.size());
        long long from = first, to = second;
        if (from < 0) {
          from = size - to;
          to = size - 1;
        } else if (to < 0 || to >= size) {
          to = size - 1;
        }
        sent = from < size ? static_cast<std::uint64_t>(to - from + 1) : 0;
      }
      res.set_content(body, "application/octet-stream");
    }
    std::lock_guard lock(mutex_);
    sent_[path] += sent;
  });
  server_->set_keep_alive_max_count(100'000);
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind the test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kestrune::test::warm_up_http_server(port_);
}

FolderServer::~FolderServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FolderServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FolderServer::set_fault(const std::string& prefix, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[prefix] = fault;
}

std::uint64_t FolderServer::bytes_sent(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::uint64_t n = 0;
  for (const auto& [path, bytes] : sent_)
    if (path.rfind(prefix, 0) == 0) n += bytes;
  return n;
}

int FolderServer::requests(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [path, count] : requests_)
    if (path.rfind(prefix, 0) == 0) n += count;
  return n;
}

void FolderServer::reset_counts() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  requests_.clear();
}

}  // namespace kestrune::update_test
