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

// A cookie as a line of the Netscape file, as libcurl's cookie list takes it: the domain's leading
// "." says it holds for subdomains, "#HttpOnly_" marks an HTTP-only one.
std::string cookieLine(const BrowserCookie& cookie);
