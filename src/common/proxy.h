// proxy.h: the proxy a run goes through: a --proxy address checked and written in one form that the
// downloads and the browser both read (pure).
#pragma once

#include <string>

// The address as "scheme://host:port" (http, https, socks5, or socks5h: names resolved by the
// proxy, as the browser always has them), the port always written: none
// given takes 1080 (443 for https), as the downloads would. A bare "host:port" is http, as
// command-line downloaders take it. Throws, saying what is wrong, for anything else: another
// scheme, no host, a path, a query, or a user name (the browser cannot use one).
std::string normalProxyAddress(const std::string& text);
