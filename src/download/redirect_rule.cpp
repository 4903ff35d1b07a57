// redirect_rule.cpp: the hop judged by scheme, host and port.
#include "download/redirect_rule.h"

#include <optional>

#include "common/messages.h"
#include "common/url.h"

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "scheme://host:port" with the scheme's own port written; "" when the address cannot be read.
std::string origin(const std::string& url) {
  const std::optional<UrlParts> parts = urlParts(url);
  if (!parts) return "";
  const std::string scheme = lower(parts->scheme);
  std::string port = parts->port;
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + lower(parts->host) + ":" + port;
}

std::string scheme(const std::string& url) {
  const std::optional<UrlParts> parts = urlParts(url);
  return parts ? lower(parts->scheme) : "";
}

}  // namespace

RedirectHop redirectHop(const std::string& first, const std::string& from, const std::string& to) {
  RedirectHop hop;
  // What came over TLS is not handed to a line anyone on the way can read and change.
  if (scheme(from) == "https" && scheme(to) != "https") {
    hop.refusal = bilingual("重定向从 https 转到了不加密的地址，不会跟随", "a redirect from https to an address without TLS, not followed");
    return hop;
  }
  const std::string home = origin(first);
  hop.with_headers = !home.empty() && origin(to) == home;
  return hop;
}
