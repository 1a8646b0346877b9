#include "support/test_lobby.h"

#include "platform/jobs.h"

namespace kestrune::test {

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TestLobby::TestLobby() {
  auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.Get(".*", route);
  server_.Post(".*", route);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test lobby could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  eventually([this] { return server_.is_running(); }, 10s);
  warm_up_http_server(port_);
  std::lock_guard lock(mutex_);
  seen_.clear();
}

void warm_up_http_server(int port) {
  httplib::Client client("127.0.0.1", port);
  (void)client.Get("/warm-up");
}

TestLobby::~TestLobby() { stop(); }

void TestLobby::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  release_holds();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void TestLobby::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method + " " + path] = std::move(handler);
}

std::vector<SeenRequest> TestLobby::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenRequest> out;
  for (const auto& r : seen_)
    if (r.path == path) out.push_back(r);
  return out;
}

bool TestLobby::hold(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  return eventually([&] { return released_ || pred(); }, limit) && pred();
}

void TestLobby::release_holds() { released_ = true; }

void TestLobby::serve(const httplib::Request& req, httplib::Response& res) {
  SeenRequest r;
  r.method = req.method;
  r.path = req.path;
  r.has_seen = req.has_param("seen");
  r.seen = req.get_param_value("seen");
  r.authorization = req.get_header_value("authorization");
  r.content_type = req.get_header_value("content-type");
  r.body = req.body;
  r.at = std::chrono::steady_clock::now();
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : seen_) r.index += s.path == r.path;
    seen_.push_back(r);
    if (auto it = handlers_.find(req.method + " " + req.path); it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(r, res);
  } else {
    res.status = 404;
  }
}

void reply(httplib::Response& res, int status, const std::string& body, const std::string& content_type) {
  res.status = status;
  res.set_content(body, content_type.c_str());
}

JobTracker::JobTracker() {
  set_job_runner([this](JobBody body) {
    ++started_;
    ++running_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      --running_;
    });
  });
}

JobTracker::~JobTracker() {
  join_all();
  set_job_runner({});
}

void JobTracker::join_all() {
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    for (auto& t : batch) t.join();
  }
}

}  // namespace kestrune::test
