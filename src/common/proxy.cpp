// proxy.cpp: a --proxy address checked and split, and its shown form.
#include "common/proxy.h"

#include <optional>
#include <stdexcept>

#include "common/url.h"

namespace {

[[noreturn]] void refuse(const std::string& why, const std::string& text) {
  throw std::runtime_error("代理地址有误 (bad proxy address): " + why + ": \"" + withoutPassword(text) + "\"");
}

}  // namespace

std::string withoutPassword(const std::string& text) {
  const std::size_t scheme_end = text.find("://");
  const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  // The last "@": a password may hold one unescaped, as libcurl reads it.
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos || at < start) return text;
  const std::size_t colon = text.find(':', start);
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

ProxyAddress parseProxyAddress(const std::string& text) {
  if (text.empty()) refuse("地址是空的 (empty)", text);
  const std::string full = text.find("://") == std::string::npos ? "http://" + text : text;
  const std::optional<UrlParts> url = urlParts(full);
  if (!url) refuse("不是网址 (not an address)", text);
  const std::string& scheme = url->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
    refuse("只支持 http、https、socks5 和 socks5h (only http, https, socks5 and socks5h)", text);
  const std::string& host = url->host;
  if (host.empty()) refuse("没有主机名 (no host)", text);
  const std::optional<std::string>& user = url->user;
  const std::optional<std::string>& password = url->password;
  if (!user || !password) refuse("用户名或密码里有无法使用的 %-转义 (an unusable %-escape in the user or password)", text);
  if (user->empty() && !password->empty()) refuse("有密码但没有用户名 (a password without a user name)", text);
  // What a SOCKS5 proxy can take (RFC 1929), and nothing that would break a header or a line.
  for (const std::string* login : {&*user, &*password}) {
    if (login->size() > 255) refuse("用户名或密码超过 255 字节 (a user or password over 255 bytes)", text);
    for (const unsigned char c : *login)
      if (c < 0x20 || c == 0x7f) refuse("用户名或密码里有控制字符 (a control character in the user or password)", text);
  }
  if ((!url->path.empty() && url->path != "/") || !url->query.empty() || !url->fragment.empty())
    refuse("只能是主机和端口 (only a host and a port)", text);
  std::string port = url->port;
  if (port.empty()) port = scheme == "https" ? "443" : "1080";
  return {scheme + "://" + host + ":" + port, *user, *password};
}

std::string shownProxy(const ProxyAddress& proxy) {
  if (!proxy.hasLogin()) return proxy.address;
  const std::size_t start = proxy.address.find("://") + 3;
  return proxy.address.substr(0, start) + proxy.user + ":***@" + proxy.address.substr(start);
}
