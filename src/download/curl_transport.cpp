// curl_transport.cpp: the requests on libcurl's multi handle: sent, followed through redirects,
// cancelled, and read back once done.
#include "download/curl_transport.h"

#include <stdexcept>

#include <curl/curl.h>

#include "common/curl_global.h"
#include "common/messages.h"
#include "download/redirect_rule.h"
#include "download/transfer_loop.h"

namespace {

// A redirect chain longer than this is a loop.
constexpr int kMaxRedirects = 30;

}  // namespace

CurlTransport::CurlTransport(int kept_connections, RateLimiter* rate_limit, const std::vector<std::string>& cookie_lines)
    : rate_limit_(rate_limit) {
  initCurlOnce();
  multi_ = curl_multi_init();
  if (!multi_ || !handles_.share()) throw std::runtime_error(bilingual("无法建立网络会话", "cannot start a curl session"));
  handles_.loadCookies(cookie_lines);
  // One request per connection, as the hosts' counts assume: no HTTP/2 streams sharing one.
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  // Every connection the hosts may hold at once stays open for the next piece or file: a smaller
  // cache closes the oldest idle one each time a request ends, one new connection per piece.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kept_connections));
}

CurlTransport::~CurlTransport() {
  for (CURL* h : handles_.all()) curl_multi_remove_handle(multi_, h);
  curl_multi_cleanup(multi_);
}

CurlTransport::Slot* CurlTransport::slotOf(const LoopTransfer& transfer) const {
  const auto it = slots_.find(&transfer);
  return it == slots_.end() ? nullptr : it->second.get();
}

bool CurlTransport::start(LoopTransfer& transfer, bool fresh) {
  Slot* slot = slotOf(transfer);
  if (!slot) {
    CURL* handle = handles_.lend();
    if (!handle) return false;
    auto made = std::make_unique<Slot>();
    made->transfer = &transfer;
    made->handle = handle;
    slot = made.get();
    slots_.emplace(&transfer, std::move(made));
  }
  slot->hops = 0;
  slot->first_url = transfer.http.url;
  slot->fresh_tried = false;
  return send(*slot, fresh);
}

bool CurlTransport::send(Slot& slot, bool fresh) {
  slot.exchange.prepare(slot.handle, handles_.share(), slot.transfer->http, slot.transfer->file->settings(), rate_limit_,
                        *slot.transfer, fresh);
  curl_easy_setopt(slot.handle, CURLOPT_PRIVATE, &slot);
  curl_multi_add_handle(multi_, slot.handle);
  slot.in_multi = true;
  return true;
}

RequestEnd CurlTransport::cancel(LoopTransfer& transfer, RequestEnd::Kind kind, const std::string& message) {
  Slot* slot = slotOf(transfer);
  if (!slot) return {kind, false, message};
  if (slot->in_multi) curl_multi_remove_handle(multi_, slot->handle);
  slot->in_multi = false;
  return slot->exchange.ended(kind, message);
}

void CurlTransport::release(LoopTransfer& transfer) {
  Slot* slot = slotOf(transfer);
  if (!slot) return;
  if (slot->in_multi) curl_multi_remove_handle(multi_, slot->handle);
  handles_.giveBack(slot->handle);
  slots_.erase(&transfer);
}

bool CurlTransport::running(const LoopTransfer& transfer) const {
  const Slot* slot = slotOf(transfer);
  return slot && slot->in_multi;
}

TransferProgress CurlTransport::progress(const LoopTransfer& transfer) const {
  const Slot* slot = slotOf(transfer);
  if (!slot) return {};
  return {slot->exchange.bodyBytes(), slot->exchange.lastBytesAt(), slot->exchange.pausedUntil()};
}

bool CurlTransport::resume(LoopTransfer& transfer) {
  Slot* slot = slotOf(transfer);
  return slot && slot->exchange.resume();
}

void CurlTransport::readDone(std::vector<EndedRequest>& ended) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(multi_, handle);
    Slot& slot = *reinterpret_cast<Slot*>(owner);
    slot.in_multi = false;
    RequestEnd end = slot.exchange.finished(code);
    if (!slot.exchange.redirectTo().empty()) {
      if (slot.hops == kMaxRedirects) {
        end = {RequestEnd::Kind::fault, false, bilingual("重定向过多", "too many redirects")};
      } else {
        HttpRequest& http = slot.transfer->http;
        const RedirectHop hop = redirectHop(slot.first_url, http.url, slot.exchange.redirectTo());
        if (hop.refusal.empty()) {
          ++slot.hops;
          http.url = slot.exchange.redirectTo();
          http.with_headers = hop.with_headers;
          send(slot, false);
          continue;
        }
        end = {RequestEnd::Kind::fault, false, hop.refusal};
      }
    } else if (slot.exchange.reusedAndSilent() && !slot.fresh_tried) {
      // A kept-alive connection that failed before any answer: the request goes once more on a new one.
      slot.fresh_tried = true;
      send(slot, true);
      continue;
    }
    ended.push_back({slot.transfer, end});
  }
}

void CurlTransport::poll(int wait_ms, std::vector<EndedRequest>& ended) {
  // A request just added wants libcurl at once: its timeout is then 0.
  long wait = wait_ms;
  curl_multi_timeout(multi_, &wait);
  if (wait < 0 || wait > wait_ms) wait = wait_ms;
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
  int running = 0;
  curl_multi_perform(multi_, &running);
  readDone(ended);
}

void CurlTransport::wake() { curl_multi_wakeup(multi_); }
