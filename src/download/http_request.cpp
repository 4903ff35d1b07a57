// http_request.cpp: libcurl's set-up, callbacks and results for one request.
#include "download/http_request.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "download/rate_limit.h"
#include "download/retry_policy.h"
#include "messages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bigger blocks from the socket: a quarter of the receive calls and half the CPU of libcurl's
// 16 KiB default, for 240 KiB more per connection.
constexpr long kReceiveBlockSize = 256 * 1024;
constexpr int kMaxRedirects = 30;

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

// One running request, reached from libcurl's callbacks.
struct Transfer {
  CURL* handle;
  RequestListener& listener;
  std::chrono::milliseconds stall;
  RateLimiter* rate_limit;
  bool head_delivered = false;
  bool stalled = false;
  std::string redirect_to = "";  // where a redirect answer leads; followed by performRequest
  curl_off_t bytes_seen = 0;
  Clock::time_point last_bytes_time = Clock::now();

  bool deliverHead() {
    head_delivered = true;
    ResponseHead head;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      head.content_range = header->value;
    std::string etag, modified;
    if (curl_easy_header(handle, "ETag", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) etag = header->value;
    if (curl_easy_header(handle, "Last-Modified", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      modified = header->value;
    char* final_url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_url);
    head.identity = identityOf(etag, modified, final_url ? final_url : "");
    if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      head.retry_after = retryAfterSeconds(header->value);
    bool accepts_ranges = false;
    if (curl_easy_header(handle, "Accept-Ranges", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      accepts_ranges = std::string(header->value).find("bytes") != std::string::npos;
    return listener.onHead(head, accepts_ranges);
  }
};

extern "C" size_t writeCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const bool going =
      (transfer->head_delivered || transfer->deliverHead()) && transfer->listener.onBody(data, bytes);
  if (going && transfer->rate_limit) {
    // The run's cap: this connection waits its turn before it reads on, in short steps so a
    // stop is still heard within a fraction of a second.
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(transfer->rate_limit->take(bytes)));
    while (Clock::now() < until && !transfer->listener.stopping())
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), until - Clock::now()));
  }
  // Time spent writing is ours, not the network's: the stall clock starts after it.
  transfer->last_bytes_time = Clock::now();
  return going ? bytes : 0;
}

// The address a Location header leads to from base; "" when it cannot be read.
std::string resolveLocation(const char* base, const char* location) {
  CURLU* url = curl_url();
  std::string resolved;
  char* text = nullptr;
  if (url && curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
    resolved = text;
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

extern "C" size_t headerCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const bool end_of_head = bytes == 0 || data[0] == '\r' || data[0] == '\n';
  if (!end_of_head) return bytes;
  long status = 0;
  char* base = nullptr;
  curl_header* location = nullptr;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &base);
  if (status < 300 || status > 399 || !base ||
      curl_easy_header(transfer->handle, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK)
    return bytes;
  transfer->redirect_to = resolveLocation(base, location->value);
  // Ending the transfer here closes the redirecting host's connection: it is not kept beside
  // the media host's, where the budget would not count it.
  return transfer->redirect_to.empty() ? bytes : 0;
}

extern "C" int progressCallback(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (now != transfer->bytes_seen) {
    transfer->bytes_seen = now;
    transfer->last_bytes_time = Clock::now();
  }
  if (transfer->listener.stopping()) return 1;
  // Stalls are timed here: libcurl's low-speed check averages over several seconds.
  if (Clock::now() - transfer->last_bytes_time > transfer->stall) {
    transfer->stalled = true;
    return 1;
  }
  transfer->listener.onTick();
  return 0;
}

// Every option of a request, in one place.
void setUp(CURL* h, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings, Transfer& transfer,
           char* error_buffer, std::string& range) {
  // A reset keeps the handle's live connection, so the next request reuses it.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeCallback);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  long block = kReceiveBlockSize;
  // Under a rate cap, blocks of about a tenth of a second's share keep the readout and the
  // connections' turns smooth.
  if (settings.rate > 0)
    block = static_cast<long>(std::clamp<std::uint64_t>(settings.rate / 10, 16 * 1024,
                                                        kReceiveBlockSize));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, block);
  // Redirects are followed by performRequest, each hop's connection closed: see headerCallback.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Some servers turn away requests that name no client.
  curl_easy_setopt(h, CURLOPT_USERAGENT, "coursedl/1.0");
  // Signals cannot be used safely while other threads download too.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One connection per slot, however many hosts: the budget counts connections.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.stall.count()));
  if (!settings.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, settings.proxy.c_str());
    // An explicit proxy takes every address, as the browser's does: no_proxy is for the variables.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  if (request.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.asked.ranged) {
    range = std::to_string(request.asked.from) + "-";
    if (request.asked.to) range += std::to_string(*request.asked.to - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }
}

// The headers a request adds to libcurl's own, freed when the request ends.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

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

// One hop of a request: a redirect's target is left in redirect_to.
RequestEnd performOnce(CURL* handle, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
                       RateLimiter* rate_limit, RequestListener& listener, bool fresh_connection, bool& reused_and_silent,
                       std::string& redirect_to) {
  Transfer transfer{handle, listener, settings.stall, rate_limit};
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string range;
  setUp(handle, share, request, settings, transfer, error_buffer, range);
  HeaderList headers;
  if (request.asked.ranged && !request.if_range.empty()) {
    headers.list = curl_slist_append(nullptr, ("If-Range: " + request.if_range).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  }
  if (fresh_connection) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  transfer.last_bytes_time = Clock::now();

  const CURLcode code = curl_easy_perform(handle);
  reused_and_silent = false;
  redirect_to = transfer.redirect_to;
  if (!redirect_to.empty()) return {};
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // No body came: the head still decides (an empty file, a 416, a 204, a 404 cut short).
  if ((code == CURLE_OK || status != 0) && !transfer.head_delivered) transfer.deliverHead();

  if (code == CURLE_OK) return {};
  const std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) return {RequestEnd::Kind::stalled, false, message};
  if (code == CURLE_ABORTED_BY_CALLBACK) return {RequestEnd::Kind::stopped, false, message};
  const bool connection_fault = isConnectionProtocolError(handle, code);
  long new_connections = 0;
  curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections);
  reused_and_silent = new_connections == 0 && !transfer.head_delivered &&
                      (connection_fault || isRetryableCurlCode(code));
  return {RequestEnd::Kind::fault, connection_fault || isRetryableCurlCode(code), message};
}

}  // namespace

RequestEnd performRequest(CURL* handle, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
                          RateLimiter* rate_limit, RequestListener& listener) {
  HttpRequest hop = request;
  for (int hops = 0;; ++hops) {
    bool reused_and_silent = false;
    std::string redirect_to;
    RequestEnd end = performOnce(handle, share, hop, settings, rate_limit, listener, false, reused_and_silent, redirect_to);
    // A kept-alive connection that failed before any answer is dropped and the request sent once
    // more on a new one at once: the fault was the old connection's, not this request's.
    if (reused_and_silent)
      end = performOnce(handle, share, hop, settings, rate_limit, listener, true, reused_and_silent, redirect_to);
    if (redirect_to.empty()) return end;
    if (hops == kMaxRedirects) return {RequestEnd::Kind::fault, false, bilingual("重定向过多", "too many redirects")};
    hop.url = redirect_to;
  }
}
