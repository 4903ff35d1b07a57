// proxy.h: the proxy a run goes through: a --proxy address checked and split into the one form the
// downloads and the browser read, and the form it is shown in, the password never in it (pure).
#pragma once

#include <string>

struct ProxyAddress {
  // "scheme://host:port" (http, https, socks5, or socks5h: names resolved by the proxy), never
  // with a user in it; "": none named, the usual proxy variables serve.
  std::string address;
  // Decoded from the address's %-escapes; a user name alone has password "".
  std::string user;
  std::string password;

  bool empty() const { return address.empty(); }
  bool hasLogin() const { return !user.empty(); }
  bool operator==(const ProxyAddress&) const = default;
};

// The address checked and split: the port always written, none given takes 1080 (443 for
// https), as the downloads would; a bare "host:port" is http, as command-line downloaders take it.
// Throws, saying what is wrong and showing the text without its password, for anything else:
// another scheme, no host, a path, a query, a password without a user name.
ProxyAddress parseProxyAddress(const std::string& text);

// The proxy as messages show it: "socks5://user:***@host:1080" with a login, else the address.
std::string shownProxy(const ProxyAddress& proxy);

// Any proxy text as typed, its password (between the user name's ":" and the last "@") made "***".
std::string withoutPassword(const std::string& text);
