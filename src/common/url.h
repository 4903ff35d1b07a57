// url.h: addresses taken apart and joined through libcurl's URL parser: the one place that calls it.
#pragma once

#include <optional>
#include <string>

// An absolute address's parts as libcurl gives them; "" for a part it has not.
struct UrlParts {
  std::string scheme;
  // %-escapes decoded; nothing when they cannot be (an escape that decodes to a NUL).
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::string port;  // as written: "" when none is
  std::string path;
  std::string query;
  std::string fragment;
};

// The parts of text, any scheme; nothing when it is no address libcurl can read.
std::optional<UrlParts> urlParts(const std::string& text);

// "host:port" that url connects to, the scheme's own port when none is written; url itself when it
// cannot be read, so that such addresses still count apart.
std::string hostAndPort(const std::string& url);

// location (a redirect's Location header) read against base, as a browser follows it; "" when
// either cannot be read.
std::string resolvedUrl(const std::string& base, const std::string& location);
