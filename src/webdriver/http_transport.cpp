// http_transport.cpp: WebDriver requests over one libcurl easy handle, so one kept-alive connection.
#include "webdriver/http_transport.h"

#include <curl/curl.h>

#include <stdexcept>

#include "curl_global.h"

namespace {

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpTransport::HttpTransport(std::string base_url) : base_url_(std::move(base_url)), curl_(nullptr), headers_(nullptr) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // An empty "Expect:" stops curl waiting for "100 Continue" before larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  if (headers == nullptr) {
    curl_easy_cleanup(curl);
    throw std::runtime_error("curl_slist_append failed");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the driver is on loopback: a proxy setting must not apply
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_ = curl;
  headers_ = headers;
}

HttpTransport::~HttpTransport() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

HttpAnswer HttpTransport::request(const std::string& method, const std::string& path, const std::string& body,
                                  long timeout_ms) {
  if (method != "GET" && method != "POST" && method != "DELETE") {
    throw std::invalid_argument("unsupported HTTP method " + method);
  }
  CURL* curl = static_cast<CURL*>(curl_);
  const std::string url = base_url_ + path;
  HttpAnswer answer;
  char error[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The handle keeps options between requests, so each request sets its method afresh.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method == "DELETE") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  const CURLcode result = curl_easy_perform(curl);
  // The buffers set above die with this call; the handle must not keep pointers to them.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (result != CURLE_OK) {
    throw std::runtime_error("浏览器驱动没有回应 (no answer from ChromeDriver): " + method + " " + url + ": " +
                             (error[0] != '\0' ? error : curl_easy_strerror(result)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}
