// http_transport.h: moves WebDriver requests over one kept-alive HTTP connection (libcurl).
#pragma once

#include <string>

struct HttpAnswer {
  long status = 0;
  std::string body;
};

class HttpTransport {
 public:
  explicit HttpTransport(std::string base_url);  // e.g. "http://127.0.0.1:9515"
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // method is "GET", "POST" or "DELETE"; body is sent with POST. timeout_ms 0 waits forever.
  // Throws on a connection failure.
  HttpAnswer request(const std::string& method, const std::string& path, const std::string& body = "",
                     long timeout_ms = 0);

 private:
  std::string base_url_;
  void* curl_;  // CURL*
  void* headers_;  // curl_slist*
};
