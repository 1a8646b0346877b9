#include "http/http.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#elif defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kestrune {

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Transfer {
  HttpRequest request;
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  HttpResponse response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool status_known = false;
  bool streaming = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

std::size_t on_write(char* data, std::size_t one, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t size = one * n;
  if (!t->status_known) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
    t->status_known = true;
    t->streaming = t->request.on_block && t->response.status >= 200 && t->response.status < 300;
    if (t->request.on_status && !t->request.on_status(t->response.status)) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (size > t->request.body_cap - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += size;
  if (t->streaming) {
    if (!t->request.on_block(data, size)) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, size);
  }
  return size;
}

// Acknowledges what the connections have received at once instead of after the system's
// delayed-acknowledgement timer. A server that writes a reply's head and body separately
// with Nagle's algorithm on holds the body until the head is acknowledged; on a kept
// connection that would cost every small file the whole timer (40 ms on Linux, 200 ms on
// Windows). Linux: a one-off switch, so it is made again at the end of every reply's head,
// on every open connection (the transport does not say which one carries a transfer; they
// are a handful); Windows: each socket acknowledges every segment from the start.
#if defined(__linux__) && defined(TCP_QUICKACK)
struct OpenSockets {
  std::mutex mutex;
  std::vector<curl_socket_t> fds;
};
OpenSockets& open_sockets() {
  static OpenSockets s;
  return s;
}

curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* a) {
  curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd != CURL_SOCKET_BAD) {
    auto& s = open_sockets();
    std::lock_guard lock(s.mutex);
    s.fds.push_back(fd);
  }
  return fd;
}

int on_close_socket(void*, curl_socket_t fd) {
  {
    auto& s = open_sockets();
    std::lock_guard lock(s.mutex);
    std::erase(s.fds, fd);
  }
  return ::close(fd);
}

void acknowledge_at_once() {
  auto& s = open_sockets();
  std::lock_guard lock(s.mutex);
  for (curl_socket_t fd : s.fds) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
}
#else
void acknowledge_at_once() {}
#endif

int on_socket(void*, curl_socket_t fd, curlsocktype purpose) {
#ifdef _WIN32
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif
  // Not every system takes it (Wine does not); the connection works either way.
  DWORD every_segment = 1, returned = 0;
  ::WSAIoctl(fd, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof every_segment, nullptr, 0, &returned, nullptr,
             nullptr);
#else
  (void)fd;
  (void)purpose;
#endif
  return CURL_SOCKOPT_OK;
}

std::size_t on_header(char* data, std::size_t one, std::size_t n, void*) {
  const std::size_t size = one * n;
  // The blank line that ends a head (also of a 100 or a redirect): the body comes next.
  if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n')) acknowledge_at_once();
  return size;
}

// A transfer with every option set, ready to perform or to add to a multi handle; nothing
// when the transport cannot start one.
std::unique_ptr<Transfer> prepare(HttpRequest request) {
  http_global_init();
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  const HttpRequest& r = t->request;
  CURL* curl = t->curl = curl_easy_init();
  if (!curl) return nullptr;

  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(curl, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, r.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!r.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, r.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  if (r.total_timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  if (r.low_speed_time.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_time.count()));
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
#if defined(__linux__) && defined(TCP_QUICKACK)
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
#endif
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);

  if (r.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.has_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  } else if (r.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }

  for (const auto& [k, v] : r.headers) t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
  t->headers = curl_slist_append(t->headers, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t->headers);
  return t;
}

const HttpFailure kNoTransfer{HttpFailure::Stage::Request, 0, "could not start an HTTP transfer"};

std::expected<HttpResponse, HttpFailure> result_of(Transfer& t, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (t.too_large)
    return std::unexpected(HttpFailure{HttpFailure::Stage::TooLarge, status,
                                       "the reply is larger than " + std::to_string(t.request.body_cap) + " bytes"});
  if (t.aborted) return std::unexpected(HttpFailure{HttpFailure::Stage::Aborted, status, "the transfer was stopped"});
  if (rc != CURLE_OK) {
    std::string text = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    bool body_started = status != 0 && (t.status_known || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                                        rc == CURLE_OPERATION_TIMEDOUT);
    return std::unexpected(HttpFailure{body_started ? HttpFailure::Stage::Body : HttpFailure::Stage::Request, status,
                                       std::move(text), rc == CURLE_OPERATION_TIMEDOUT});
  }
  t.response.status = status;
  return std::move(t.response);
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request) {
  auto t = prepare(request);
  if (!t) return std::unexpected(kNoTransfer);
  CURLcode rc = curl_easy_perform(t->curl);
  return result_of(*t, rc);
}

struct HttpTransfers::State {
  CURLM* multi = nullptr;
  std::atomic<bool> woken{false};
  Id next_id = 1;
  std::unordered_map<Id, std::unique_ptr<Transfer>> running;
  std::unordered_map<const Transfer*, Id> ids;
  std::deque<Ended> ended;  // ended but not yet handed out
};

HttpTransfers::HttpTransfers(std::size_t connections) : s_(std::make_unique<State>()) {
  http_global_init();
  s_->multi = curl_multi_init();
  if (s_->multi) {
    const long n = static_cast<long>(std::max<std::size_t>(connections, 1));
    curl_multi_setopt(s_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, n);
    curl_multi_setopt(s_->multi, CURLMOPT_MAXCONNECTS, n);
  }
}

HttpTransfers::~HttpTransfers() {
  for (auto& [id, t] : s_->running) curl_multi_remove_handle(s_->multi, t->curl);
  s_->running.clear();
  if (s_->multi) curl_multi_cleanup(s_->multi);
}

HttpTransfers::Id HttpTransfers::start(HttpRequest request) {
  const Id id = s_->next_id++;
  auto t = s_->multi ? prepare(std::move(request)) : nullptr;
  if (!t || curl_multi_add_handle(s_->multi, t->curl) != CURLM_OK) {
    s_->ended.push_back({id, std::unexpected(kNoTransfer)});
    return id;
  }
  s_->ids[t.get()] = id;
  s_->running[id] = std::move(t);
  return id;
}

void HttpTransfers::cancel(Id id) {
  auto it = s_->running.find(id);
  if (it != s_->running.end()) {
    curl_multi_remove_handle(s_->multi, it->second->curl);
    s_->ids.erase(it->second.get());
    s_->running.erase(it);
  }
  std::erase_if(s_->ended, [&](const Ended& e) { return e.id == id; });
}

std::size_t HttpTransfers::running() const { return s_->running.size(); }

void HttpTransfers::wake() {
  s_->woken.store(true);
  if (s_->multi) curl_multi_wakeup(s_->multi);
}

std::vector<HttpTransfers::Ended> HttpTransfers::run() {
  std::vector<Ended> out;
  for (;;) {
    if (s_->ended.empty() && !s_->running.empty()) {
      int still = 0;
      curl_multi_perform(s_->multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(s_->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        auto id = s_->ids.find(t);
        if (id == s_->ids.end()) continue;
        auto result = result_of(*t, msg->data.result);
        curl_multi_remove_handle(s_->multi, t->curl);
        s_->ended.push_back({id->second, std::move(result)});
        s_->running.erase(id->second);
        s_->ids.erase(id);
      }
    }
    if (!s_->ended.empty() || s_->running.empty() || s_->woken.exchange(false)) break;
    curl_multi_poll(s_->multi, nullptr, 0, 1000, nullptr);
  }
  while (!s_->ended.empty()) {
    out.push_back(std::move(s_->ended.front()));
    s_->ended.pop_front();
  }
  return out;
}

std::expected<HttpResponse, HttpFailure> HttpTransfers::perform(HttpRequest request) {
  const Id id = start(std::move(request));
  std::vector<Ended> others;
  for (;;) {
    auto ended = run();
    std::optional<std::expected<HttpResponse, HttpFailure>> mine;
    for (auto& e : ended) {
      if (e.id == id) mine = std::move(e.result);
      else others.push_back(std::move(e));
    }
    if (mine) {
      // What else ended meanwhile waits for the next run.
      for (auto& e : others) s_->ended.push_back(std::move(e));
      return std::move(*mine);
    }
  }
}

}  // namespace kestrune
