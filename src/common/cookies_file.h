// cookies_file.h: the Netscape cookies.txt that browser extensions export, read into cookies the
// browser can be given, and into the lines libcurl takes for the media requests (pure).
#pragma once

#include <stdexcept>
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

// A line of the file that holds no cookie a browser would take; what() names the line, never a value.
struct CookiesFileError : std::runtime_error {
  CookiesFileError(int line_number, const std::string& reason);
  int line = 0;
  std::string reason;  // what() without the line
};

// The file's cookies, in its order. Blank lines and "#" comments are skipped ("#HttpOnly_" before a
// domain marks that cookie); a line of other than seven tab-separated fields, or with a control
// character (CR, NUL...) in a field, throws CookiesFileError.
std::vector<BrowserCookie> parseCookiesText(const std::string& text);

// A cookie as a line of the Netscape file, as libcurl's cookie list takes it: the domain's leading
// "." says it holds for subdomains, "#HttpOnly_" marks an HTTP-only one.
std::string cookieLine(const BrowserCookie& cookie);

// What a browser keeps of the cookies: one per domain, path and name (the file's later line wins),
// and of those the file's last 180 per domain and 3,300 in all, Chromium's own limits. libcurl
// sends at most 150 with a request, and a file beyond the limits is no browser's export; bounded,
// the cookies cost the browser and libcurl the same whatever the file holds. dropped: how many
// of the file's were left out.
std::vector<BrowserCookie> cookiesABrowserKeeps(const std::vector<BrowserCookie>& cookies, std::size_t& dropped);
