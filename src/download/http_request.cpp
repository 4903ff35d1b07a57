// http_request.cpp: libcurl's set-up, callbacks and results for one request.
#include "download/http_request.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "download/retry_policy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bigger blocks from the socket: a quarter of the receive calls and half the CPU of libcurl's
// 16 KiB default, for 240 KiB more per connection.
constexpr long kReceiveBlockSize = 256 * 1024;

// One running request, reached from libcurl's callbacks.
struct Transfer {
  CURL* handle;
  RequestListener& listener;
  std::chrono::milliseconds stall;
  RateLimiter* rate_limit;
  bool head_delivered = false;
  bool stalled = false;
  curl_off_t bytes_seen = 0;
  Clock::time_point last_bytes_time = Clock::now();

  bool deliverHead() {
    head_delivered = true;
    AnswerHead head;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
      head.content_range = header->value;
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
  if (settings.rate_limit)
    block = static_cast<long>(std::clamp<std::uint64_t>(settings.rate_limit->bytesPerSecond() / 10, 16 * 1024,
                                                        kReceiveBlockSize));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, block);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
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
  if (request.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (request.asked.ranged) {
    range = std::to_string(request.asked.from) + "-";
    if (request.asked.to) range += std::to_string(*request.asked.to - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }
}

}  // namespace

RequestEnd performRequest(CURL* handle, CURLSH* share, const HttpRequest& request, const DownloadSettings& settings,
                          RequestListener& listener) {
  Transfer transfer{handle, listener, settings.stall, settings.rate_limit.get()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string range;
  setUp(handle, share, request, settings, transfer, error_buffer, range);
  transfer.last_bytes_time = Clock::now();

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // No body came: the head still decides (an empty file, a 416, a 204, a 404 cut short).
  if ((code == CURLE_OK || status != 0) && !transfer.head_delivered) transfer.deliverHead();

  if (code == CURLE_OK) return {};
  const std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) return {RequestEnd::Kind::stalled, false, message};
  if (code == CURLE_ABORTED_BY_CALLBACK) return {RequestEnd::Kind::stopped, false, message};
  return {RequestEnd::Kind::fault, isRetryableCurlCode(code), message};
}
