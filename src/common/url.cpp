// url.cpp: libcurl's URL parser behind three small calls.
#include "common/url.h"

#include <memory>

#include <curl/curl.h>

#include "common/curl_global.h"

namespace {

// Parses an address into a libcurl URL handle owned by Url, copies the wanted parts out as strings
// and frees the handle when the call ends. UrlFreer is what lets the early returns below go
// without clean-up.
struct UrlFreer {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFreer>;

// The address read, any scheme; nothing when libcurl refuses it.
Url parsed(const std::string& text) {
  initCurlOnce();
  Url url(curl_url());
  // The flag admits schemes this libcurl has no protocol for; without it they would be refused.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return url;
}

// A part of the address, "" when it has none; nothing when it cannot be read as asked.
std::optional<std::string> readPart(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, which, &text, flags);
  // These codes mean the part is absent, which is an answer; other failures give nullopt below.
  if (code == CURLUE_NO_USER || code == CURLUE_NO_PASSWORD || code == CURLUE_NO_PORT || code == CURLUE_NO_QUERY ||
      code == CURLUE_NO_FRAGMENT || code == CURLUE_NO_HOST)
    return "";
  if (code != CURLUE_OK) return std::nullopt;
  // libcurl allocated the text, so it is copied before curl_free.
  std::string value = text;
  curl_free(text);
  return value;
}

// Folds "unreadable" into "absent"; urlParts calls readPart itself for user and password, where
// the two must stay apart.
std::string part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
  return readPart(url, which, flags).value_or("");
}

}  // namespace

std::optional<UrlParts> urlParts(const std::string& text) {
  const Url url = parsed(text);
  if (!url) return std::nullopt;
  CURLU* u = url.get();
  return UrlParts{part(u, CURLUPART_SCHEME), readPart(u, CURLUPART_USER, CURLU_URLDECODE),
                  readPart(u, CURLUPART_PASSWORD, CURLU_URLDECODE), part(u, CURLUPART_HOST), part(u, CURLUPART_PORT),
                  part(u, CURLUPART_PATH), part(u, CURLUPART_QUERY), part(u, CURLUPART_FRAGMENT)};
}

std::string hostAndPort(const std::string& url) {
  const Url parts = parsed(url);
  if (!parts) return url;
  const std::string host = part(parts.get(), CURLUPART_HOST);
  // With the flag an https address without a port gives "443", where urlParts gives "". A scheme
  // without a known port leaves it empty, and the address itself is returned.
  const std::string port = part(parts.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty()) return url;
  return host + ":" + port;
}

std::string resolvedUrl(const std::string& base, const std::string& location) {
  initCurlOnce();
  Url url(curl_url());
  // The order matters: setting a URL on a handle that already holds one resolves it against that
  // one, so base path /a/b with location "c" becomes /a/c. The base must have a scheme libcurl
  // supports; location may lead to another.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "";
  return part(url.get(), CURLUPART_URL);
}
