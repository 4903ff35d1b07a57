// cookies_file.cpp: cookies.txt lines, seven fields apart by tabs, into cookies.
#include "common/cookies_file.h"

#include <map>
#include <stdexcept>
#include <tuple>

#include "common/messages.h"
#include "common/text.h"
#include "common/text_file.h"

namespace {

// What a browser refuses in a cookie, and what would end the header line it is sent on.
bool holdsControl(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

CookiesFileError::CookiesFileError(int line_number, const std::string& reason_text)
    : std::runtime_error(bilingual("cookies 文件第 " + std::to_string(line_number) + " 行", "line " + std::to_string(line_number) +
                                   " of the cookies file") + ": " + reason_text),
      line(line_number),
      reason(reason_text) {}

std::vector<BrowserCookie> parseCookiesText(const std::string& text) {
  const std::string http_only = "#HttpOnly_";
  std::vector<BrowserCookie> cookies;
  int number = 0;
  for (std::string line : textLines(text)) {
    ++number;
    BrowserCookie cookie;
    if (line.rfind(http_only, 0) == 0) {
      cookie.http_only = true;
      line = line.substr(http_only.size());
    }
    if (trimmedBlanks(line).empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = splitAll(line, "\t");
    if (fields.size() != 7)
      throw CookiesFileError(number, bilingual("不是七个以 Tab 分隔的字段", "not seven tab-separated fields"));
    for (const std::string& field : fields)
      if (holdsControl(field))
        throw CookiesFileError(number, bilingual("含有控制字符 (回车、空字符等)", "a control character (CR, NUL...) in a field"));
    if (fields[5].find_first_of(";=") != std::string::npos)
      throw CookiesFileError(number, bilingual("cookie 的名字含有 ; 或 =", "a ; or = in the cookie's name"));
    cookie.domain = fields[0];
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    try {
      cookie.expires = std::stod(fields[4]);
    } catch (const std::exception&) {
      cookie.expires = 0;
    }
    cookie.name = fields[5];
    cookie.value = fields[6];
    cookies.push_back(cookie);
  }
  return cookies;
}

std::string cookieLine(const BrowserCookie& c) {
  const bool subdomains = !c.domain.empty() && c.domain[0] == '.';
  return std::string(c.http_only ? "#HttpOnly_" : "") + c.domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" +
         (c.path.empty() ? "/" : c.path) + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" +
         std::to_string(static_cast<long long>(c.expires)) + "\t" + c.name + "\t" + c.value;
}

std::vector<BrowserCookie> cookiesABrowserKeeps(const std::vector<BrowserCookie>& cookies, std::size_t& dropped) {
  constexpr std::size_t kPerDomain = 180, kInAll = 3300;
  // From the file's end: the later line of a cookie wins, and the later cookies are kept.
  std::map<std::tuple<std::string, std::string, std::string>, bool> seen;
  std::map<std::string, std::size_t> per_domain;
  std::vector<BrowserCookie> kept;
  for (auto it = cookies.rbegin(); it != cookies.rend() && kept.size() < kInAll; ++it) {
    if (!seen.emplace(std::make_tuple(it->domain, it->path, it->name), true).second) continue;
    if (++per_domain[it->domain] > kPerDomain) continue;
    kept.push_back(*it);
  }
  dropped = cookies.size() - kept.size();
  return {kept.rbegin(), kept.rend()};
}
