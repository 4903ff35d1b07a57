// http_exchange.h: one HTTP request on a pooled libcurl easy handle driven by the transfer loop:
// its options made from the settings (the one place they are made), libcurl's callbacks, the
// response's head, the run's rate cap as pauses, and how the request ended.
#pragma once

#include <cstdint>
#include <string>

#include "download/download_settings.h"
#include "download/http_request.h"

typedef void CURL;
typedef void CURLSH;
struct curl_slist;

class RateLimiter;

class HttpExchange {
 public:
  HttpExchange() = default;
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  ~HttpExchange();

  // Sets handle up for request (reset first: its connection stays in the loop's pool) and for
  // listener; the caller adds it to the multi handle. fresh: on a new connection.
  void prepare(CURL* handle, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
               RateLimiter* rate_limit, RequestListener& listener, bool fresh = false);

  // How the request ended, once libcurl gave code for it (the handle is out of the multi handle).
  RequestEnd finished(int code);
  // The request was ended by the loop: stopped, or stalled.
  RequestEnd ended(RequestEnd::Kind kind, const std::string& message);

  // A redirect answer: where it leads ("" when none); the loop sends the request there.
  const std::string& redirectTo() const { return redirect_to_; }
  // A kept-alive connection failed before any answer: the fault was the old connection's, and the
  // request goes once more on a new one.
  bool reusedAndSilent() const { return reused_and_silent_; }

  // Bytes of body so far, and when the last came, on monotonicSeconds(); the loop times stalls.
  std::uint64_t bodyBytes() const { return body_bytes_; }
  double lastBytesAt() const { return last_bytes_at_; }
  // Under the run's cap the transfer pauses until this time (0: not paused); the loop resumes it.
  double pausedUntil() const { return paused_ ? resume_at_ : 0; }
  // Resumes a paused transfer; libcurl may hand it the kept block at once. False when that failed
  // (the listener stopped it): the loop then ends the request.
  bool resume();

  // libcurl's callbacks.
  std::size_t onWrite(char* data, std::size_t bytes);
  std::size_t onHeader(char* data, std::size_t bytes);

 private:
  bool deliverHead();

  CURL* handle_ = nullptr;
  RequestListener* listener_ = nullptr;
  RateLimiter* rate_limit_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[256] = {};  // CURL_ERROR_SIZE
  std::string range_;
  std::string url_;
  std::string user_agent_;
  bool head_delivered_ = false;
  bool head_whole_ = false;  // the blank line that ends a final answer's head was read
  std::string redirect_to_;
  bool reused_and_silent_ = false;
  bool paused_ = false;
  double resume_at_ = 0;
  std::uint64_t body_bytes_ = 0;
  double last_bytes_at_ = 0;
};
