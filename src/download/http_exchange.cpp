// http_exchange.cpp: libcurl's set-up, callbacks and results for one request on the loop.
#include "download/http_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <curl/curl.h>

#include "common/messages.h"
#include "common/url.h"
#include "download/monotonic_clock.h"
#include "download/rate_limit.h"
#include "download/retry_policy.h"

#ifndef COURSEDL_VERSION
#error "COURSEDL_VERSION comes from the CMake project version"
#endif

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer holds libcurl's longest message");

namespace {

// Bigger blocks from the socket: a quarter of the receive calls and half the CPU of libcurl's
// 16 KiB default, for 240 KiB more per connection.
constexpr long kReceiveBlockSize = 256 * 1024;
// libcurl's longest header line (CURL_MAX_HTTP_HEADER): a head cut past it was over libcurl's limits.
constexpr long kLongestHeadLine = 100 * 1024;

// Retry-After's seconds, or its date less the time now; 0 when it cannot be read. A server's
// wish of more than a minute is cut to one: the file's own retries have their limits too.
double retryAfterSeconds(const char* value) {
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (end != value && *end == '\0') return std::clamp(seconds, 0.0, 60.0);
  const time_t when = curl_getdate(value, nullptr);
  if (when < 0) return 0;
  return std::clamp(static_cast<double>(when - std::time(nullptr)), 0.0, 60.0);
}

// A server that broke HTTP on a connection (junk where a response should start, say after the
// body of the one before): a connection fault like a reset, not a fault of the address.
bool isConnectionProtocolError(CURL* handle, CURLcode code) {
  if (code == CURLE_WEIRD_SERVER_REPLY) return true;
  if (code != CURLE_UNSUPPORTED_PROTOCOL) return false;
  // The same code names a scheme libcurl does not speak; then no answer was read from a server.
  long status = 0;
  char* ip = nullptr;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip);
  return status == 0 && ip && *ip;
}

extern "C" size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<HttpExchange*>(user)->onWrite(data, size * count);
}

extern "C" size_t headerCallback(char* data, size_t size, size_t count, void* user) {
  return static_cast<HttpExchange*>(user)->onHeader(data, size * count);
}

}  // namespace

HttpExchange::~HttpExchange() { curl_slist_free_all(headers_); }

void HttpExchange::prepare(CURL* h, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
                           RateLimiter* rate_limit, RequestListener& listener, bool fresh) {
  handle_ = h;
  listener_ = &listener;
  rate_limit_ = rate_limit;
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  error_[0] = '\0';
  url_ = request.url;
  head_delivered_ = false;
  head_whole_ = false;
  redirect_to_.clear();
  reused_and_silent_ = false;
  paused_ = false;
  body_bytes_ = 0;
  last_bytes_at_ = monotonicSeconds();

  // A reset keeps the loop's pool of live connections, so the next request reuses one.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  long block = kReceiveBlockSize;
  // Under a rate cap, blocks of about a tenth of a second's share keep the readout and the
  // connections' turns smooth.
  if (settings.rate > 0)
    block = static_cast<long>(std::clamp<std::uint64_t>(settings.rate / 10, 16 * 1024, kReceiveBlockSize));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, block);
  // Redirects are followed by the loop, each hop's connection closed: see onHeader.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Some servers turn away requests that name no client; the run names the browser's, so pages
  // and media look alike.
  user_agent_ = settings.user_agent.empty() ? "coursedl/" COURSEDL_VERSION : settings.user_agent;
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  if (!settings.referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, settings.referer.c_str());
  // libcurl sends each cookie where its domain and path match, from the share (HandlePool::loadCookies).
  if (!settings.cookie_lines.empty()) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  if (request.with_headers)
    for (const std::string& header : settings.headers) headers_ = curl_slist_append(headers_, header.c_str());
  // A proxy gets none of them: a header may carry a login.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.stall.count()));
  if (!settings.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy.address.c_str());
    // Apart from the address, so no text made of the address (a message, a log) can hold them.
    if (settings.proxy.hasLogin()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, settings.proxy.user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, settings.proxy.password.c_str());
    }
    // An explicit proxy takes every address, as the browser's does: no_proxy is for the variables.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (request.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.asked.ranged) {
    range_ = std::to_string(request.asked.from) + "-";
    if (request.asked.to) range_ += std::to_string(*request.asked.to - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range_.c_str());
    if (!request.if_range.empty()) headers_ = curl_slist_append(headers_, ("If-Range: " + request.if_range).c_str());
  }
  if (headers_) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_);
  if (fresh) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
}

bool HttpExchange::deliverHead() {
  head_delivered_ = true;
  ResponseHead head;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  curl_header* header = nullptr;
  if (curl_easy_header(handle_, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    head.content_range = header->value;
  std::string etag, modified;
  if (curl_easy_header(handle_, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) etag = header->value;
  if (curl_easy_header(handle_, "Last-Modified", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    modified = header->value;
  char* final_url = nullptr;
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &final_url);
  head.identity = identityOf(etag, modified, final_url ? final_url : "");
  if (curl_easy_header(handle_, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    head.retry_after = retryAfterSeconds(header->value);
  bool accepts_ranges = false;
  if (curl_easy_header(handle_, "Accept-Ranges", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
    accepts_ranges = std::string(header->value).find("bytes") != std::string::npos;
  return listener_->onHead(head, accepts_ranges);
}

std::size_t HttpExchange::onWrite(char* data, std::size_t bytes) {
  const double now = monotonicSeconds();
  // Paused by the cap: libcurl keeps the block and hands it again when the loop resumes.
  if (paused_ && now < resume_at_) return CURL_WRITEFUNC_PAUSE;
  paused_ = false;
  if (!head_delivered_ && !deliverHead()) return 0;
  if (!listener_->onBody(data, bytes)) return 0;
  body_bytes_ += bytes;
  last_bytes_at_ = now;
  if (rate_limit_) {
    const double wait = rate_limit_->take(bytes);
    if (wait > 0) {
      paused_ = true;
      resume_at_ = now + wait;
    }
  }
  return bytes;
}

bool HttpExchange::resume() {
  paused_ = false;
  // The paused time is the cap's, not the network's: the stall clock starts again here.
  last_bytes_at_ = monotonicSeconds();
  return curl_easy_pause(handle_, CURLPAUSE_CONT) == CURLE_OK;
}

std::size_t HttpExchange::onHeader(char* data, std::size_t bytes) {
  const bool end_of_head = bytes == 0 || data[0] == '\r' || data[0] == '\n';
  if (!end_of_head) return bytes;
  long status = 0;
  char* base = nullptr;
  curl_header* location = nullptr;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &base);
  if (status >= 200) head_whole_ = true;
  if (status < 300 || status > 399 || !base ||
      curl_easy_header(handle_, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK)
    return bytes;
  redirect_to_ = resolvedUrl(base, location->value);
  // Ending the transfer here closes the redirecting host's connection: it is not kept beside
  // the media host's, where the loop would not count it.
  return redirect_to_.empty() ? bytes : 0;
}

RequestEnd HttpExchange::finished(int result) {
  const auto code = static_cast<CURLcode>(result);
  reused_and_silent_ = false;
  if (!redirect_to_.empty()) return {};
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  // libcurl takes a connection closed inside the head as the head's end; the blank line that
  // ends a head never came: a passing fault, as a reset.
  const bool cut_in_head = status != 0 && !head_whole_ && !head_delivered_;
  if (code == CURLE_OK && cut_in_head) {
    long new_connections = 0;
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &new_connections);
    reused_and_silent_ = new_connections == 0;
    return {RequestEnd::Kind::fault, true, bilingual("回答的头部不完整", "the answer's head was cut short")};
  }
  // No body came: a whole head still decides (an empty file, a 416, a 204, a 404 cut short). One
  // cut inside would be judged on the lines before the cut, its Content-Length perhaps not read.
  if ((code == CURLE_OK || (status != 0 && head_whole_)) && !head_delivered_ && !deliverHead() && code == CURLE_OK)
    return {RequestEnd::Kind::fault, false, curl_easy_strerror(CURLE_WRITE_ERROR)};
  if (code == CURLE_OK) return {};
  long new_connections = 0;
  curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &new_connections);
  const bool reused = new_connections == 0;
  // libcurl words a head over its limits as "out of memory": the code says what it is. Some
  // versions end a head over 300 KiB in all as a receive fault: its size says it.
  long head_bytes = 0;
  curl_easy_getinfo(handle_, CURLINFO_HEADER_SIZE, &head_bytes);
  const bool too_large =
      !head_delivered_ && (isHeadTooLargeCode(code) || (!head_whole_ && head_bytes >= kLongestHeadLine));
  // A broken head on a kept-alive connection may be the end of the answer before (junk after its
  // body): a connection fault, sent again on a new one. On a new connection it is the server's answer.
  const bool retryable =
      too_large ? reused : isConnectionProtocolError(handle_, code) || isRetryableCurlCode(code);
  reused_and_silent_ = reused && !head_delivered_ && retryable;
  std::string message = error_[0] ? error_ : curl_easy_strerror(code);
  if (too_large)
    message = bilingual("回答的头部过大或有误", "the answer's head is too large or malformed");
  else if (cut_in_head)
    message = bilingual("回答的头部不完整", "the answer's head was cut short") + ": " + message;
  return {RequestEnd::Kind::fault, retryable, message};
}

RequestEnd HttpExchange::ended(RequestEnd::Kind kind, const std::string& message) {
  reused_and_silent_ = false;
  redirect_to_.clear();
  return {kind, false, message};
}
