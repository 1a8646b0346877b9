#include "platform/http.h"

#include <curl/curl.h>

#include <mutex>

namespace kestrune {

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool status_known = false;
  bool streaming = false;
};

std::size_t on_write(char* data, std::size_t one, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t size = one * n;
  if (!t->status_known) {
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->response.status);
    t->status_known = true;
    t->streaming = t->request->on_block && t->response.status >= 200 && t->response.status < 300;
  }
  if (size > t->request->body_cap - t->received) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += size;
  if (t->streaming) {
    if (!t->request->on_block(data, size)) {
      t->aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, size);
  }
  return size;
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_request(const HttpRequest& request) {
  http_global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Stage::Request, 0, "could not start an HTTP transfer"});

  Transfer t;
  t.request = &request;
  t.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.total_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.low_speed_time.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
  }
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.has_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }

  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (t.too_large)
    return std::unexpected(HttpFailure{HttpFailure::Stage::TooLarge, status,
                                       "the reply is larger than " + std::to_string(request.body_cap) + " bytes"});
  if (t.aborted) return std::unexpected(HttpFailure{HttpFailure::Stage::Aborted, status, "the transfer was stopped"});
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    bool body_started = status != 0 && (t.status_known || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                                        rc == CURLE_OPERATION_TIMEDOUT);
    return std::unexpected(HttpFailure{body_started ? HttpFailure::Stage::Body : HttpFailure::Stage::Request, status,
                                       std::move(text)});
  }
  t.response.status = status;
  return std::move(t.response);
}

}  // namespace kestrune
