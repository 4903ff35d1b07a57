// proxied_request.cpp: a page's request made with libcurl through the proxy, and its answer.
#include "browser/proxied_request.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <curl/curl.h>

#include "common/curl_global.h"
#include "common/messages.h"

namespace {

// A page's own files are small; the cap keeps a stray video from coming whole through the pipe
// (a third larger again as base64).
constexpr std::size_t kLargestBody = std::size_t{64} << 20;

// Header names match whatever their case, so receiveHeader and make each compare a lowered copy
// and pass the name on as it was spelt. The unsigned char parameter matters: std::tolower is
// undefined for a negative char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// What the libcurl callbacks share during one transfer. make keeps it on its stack and gives
// libcurl its address; it borrows the answer and the waiting function and owns neither.
struct Receiving {
  ProxiedAnswer* answer;
  const std::function<void()>* waiting;
  bool too_large = false;
};

extern "C" int whileWaiting(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* receiving = static_cast<Receiving*>(user);
  // waiting is an empty function by default, and calling an empty std::function throws, hence the
  // test. The zero returned below lets the transfer go on.
  if (*receiving->waiting) (*receiving->waiting)();
  return 0;
}

extern "C" size_t receiveBody(char* data, size_t size, size_t count, void* user) {
  auto* receiving = static_cast<Receiving*>(user);
  // The test comes before the append, so the body never grows past kLargestBody, though exactly 64
  // MiB still fits. Taking fewer bytes than were offered makes libcurl stop with a write error;
  // too_large lets make tell this case from the others.
  if (receiving->answer->body.size() + size * count > kLargestBody) {
    receiving->too_large = true;
    return 0;
  }
  receiving->answer->body.append(data, size * count);
  return size * count;
}

extern "C" size_t receiveHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<Receiving*>(user)->answer->headers;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts each answer (a proxy's, a 100 Continue): only the last one's headers count.
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();
    return size * count;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped here. The full size is still
  // returned, because a smaller one would abort the transfer.
  if (colon == std::string::npos || colon == 0) return size * count;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  // For a value of blanks alone find_first_not_of gives npos, and erase then empties the string.
  value.erase(0, value.find_first_not_of(" \t"));
  // libcurl has undone the encoding and the chunks, and the browser sets the length itself.
  const std::string key = lower(name);
  // A name that comes more than once, as Set-Cookie may, keeps one pair for each line, in order of
  // arrival.
  if (key != "content-encoding" && key != "content-length" && key != "transfer-encoding" && key != "connection" &&
      key != "keep-alive")
    headers.emplace_back(std::move(name), std::move(value));
  return size * count;
}

// Sorts a failed transfer by the side that failed. It must run before the handle is used again,
// since the proxy's detail is read from the handle.
ProxiedAnswer::Fault faultOf(CURL* handle, CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:  // with a proxy, the connection made is the proxy's
      return ProxiedAnswer::Fault::proxy;
    case CURLE_PROXY: {
      // The proxy answered, and may say the site is out of its reach.
      long why = 0;
      curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &why);
      // If libcurl has no detail, why stays 0, which matches no case named here and counts as the
      // proxy's fault.
      switch (static_cast<CURLproxycode>(why)) {
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_CONNECTION_REFUSED:
        case CURLPX_RESOLVE_HOST:
          return ProxiedAnswer::Fault::site;
        default:
          return ProxiedAnswer::Fault::proxy;
      }
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return ProxiedAnswer::Fault::site;
    case CURLE_OPERATION_TIMEDOUT:
      return ProxiedAnswer::Fault::timeout;
    default:
      return ProxiedAnswer::Fault::other;
  }
}

}  // namespace

// The comma in the initialiser makes initCurlOnce run before curl_easy_init.
ProxiedRequests::ProxiedRequests(const ProxyAddress& proxy, const std::vector<BrowserCookie>& cookies)
    : proxy_(proxy), handle_((initCurlOnce(), curl_easy_init())) {
  if (!handle_) throw std::runtime_error("curl_easy_init failed");
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
  for (const BrowserCookie& cookie : cookies) curl_easy_setopt(handle_, CURLOPT_COOKIELIST, cookieLine(cookie).c_str());
}

ProxiedRequests::~ProxiedRequests() { curl_easy_cleanup(handle_); }

// One handle carries one transfer at a time, so calls must not overlap. An HTTP error is an answer
// and no fault: a 404 comes back with fault none and status 404. Redirects are not followed
// either; a 302 is returned with its headers.
ProxiedAnswer ProxiedRequests::make(const devtools::HeldRequest& request, std::chrono::seconds limit,
                                    const std::function<void()>& waiting) {
  ProxiedAnswer answer;
  Receiving receiving{&answer, &waiting};
  char error[CURL_ERROR_SIZE] = {};
  // A reset keeps the handle's connections and cookies.
  curl_easy_reset(handle_);
  CURL* h = handle_;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_.address.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_.user.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_.password.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  // With a limit of 120 seconds the connection gets 30 of them; with a limit of 10 it gets 10.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min<long long>(limit.count(), 30)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receiveBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &receiving);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, receiveHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &receiving);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, whileWaiting);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &receiving);
  // libcurl calls the progress function only when this is 0; otherwise whileWaiting would never
  // run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    // libcurl writes these itself, from the address, the body and what it can decode.
    const std::string key = lower(name);
    if (key == "host" || key == "content-length" || key == "accept-encoding" || key == "connection") continue;
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  // None of libcurl's own beside the browser's.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Without NOBODY libcurl would wait for a body that an answer to HEAD does not have.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // The size is given so that a body with zero bytes in it is sent whole. libcurl does not copy
    // POSTFIELDS, so request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    // This changes only the method's word; a body, if there is one, is sent by the same options as
    // for POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  }
  const CURLcode code = curl_easy_perform(h);
  // libcurl reads the list during the transfer, so it can be freed only now.
  curl_slist_free_all(headers);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    return answer;
  }
  answer.fault = receiving.too_large ? ProxiedAnswer::Fault::other : faultOf(h, code);
  answer.message = receiving.too_large ? bilingual("回答过大", "answer too large") : (error[0] ? error : curl_easy_strerror(code));
  // What arrived before the failure is dropped, so a body cut short cannot pass for a whole one.
  // status was not set and stays 0.
  answer.headers.clear();
  answer.body.clear();
  return answer;
}

const char* failReason(ProxiedAnswer::Fault fault) {
  switch (fault) {
    case ProxiedAnswer::Fault::proxy:
      return "ConnectionFailed";
    case ProxiedAnswer::Fault::site:
      return "AddressUnreachable";
    case ProxiedAnswer::Fault::timeout:
      return "TimedOut";
    case ProxiedAnswer::Fault::none:
    case ProxiedAnswer::Fault::other:
      break;
  }
  return "Failed";
}
