// proxy.cpp: a --proxy address checked and written in one form, through libcurl's URL parser.
#include "common/proxy.h"

#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace {

struct UrlFreer {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of the address, or "" when it has none.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return "";
  std::string value = text;
  curl_free(text);
  return value;
}

[[noreturn]] void refuse(const std::string& why, const std::string& text) {
  throw std::runtime_error("代理地址有误 (bad proxy address): " + why + ": \"" + text + "\"");
}

}  // namespace

std::string normalProxyAddress(const std::string& text) {
  if (text.empty()) refuse("地址是空的 (empty)", text);
  const std::string full = text.find("://") == std::string::npos ? "http://" + text : text;
  std::unique_ptr<CURLU, UrlFreer> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    refuse("不是网址 (not an address)", text);
  const std::string scheme = part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
    refuse("只支持 http、https、socks5 和 socks5h (only http, https, socks5 and socks5h)", text);
  const std::string host = part(url.get(), CURLUPART_HOST);
  if (host.empty()) refuse("没有主机名 (no host)", text);
  if (!part(url.get(), CURLUPART_USER).empty())
    refuse("不能带用户名和密码，浏览器无法使用 (no user name or password: the browser cannot use them)", text);
  const std::string path = part(url.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !part(url.get(), CURLUPART_QUERY).empty() ||
      !part(url.get(), CURLUPART_FRAGMENT).empty())
    refuse("只能是主机和端口 (only a host and a port)", text);
  std::string port = part(url.get(), CURLUPART_PORT);
  if (port.empty()) port = scheme == "https" ? "443" : "1080";
  return scheme + "://" + host + ":" + port;
}
