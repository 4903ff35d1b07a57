// cookies_file.h: the Netscape cookies.txt that browser extensions export, read into cookies the
// browser can be given, and into the lines libcurl takes for the media requests (pure).
#pragma once

#include <string>
#include <vector>

struct BrowserCookie {
  std::string domain;  // ".example.org" for the domain and its subdomains, "example.org" for the host alone
  std::string path;
  std::string name;
  std::string value;
  bool secure = false;
  bool http_only = false;
  double expires = 0;  // seconds since 1970; 0: for the session
};

// The file's cookies, in its order. Blank lines and "#" comments are skipped ("#HttpOnly_" before a
// domain marks that cookie); a line of other than seven tab-separated fields throws, naming its line.
std::vector<BrowserCookie> parseCookiesText(const std::string& text);

// The file's cookie lines as it has them ("#HttpOnly_" kept), for libcurl's cookie list; throws as
// parseCookiesText does.
std::vector<std::string> cookieLines(const std::string& text);
