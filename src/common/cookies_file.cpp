// cookies_file.cpp: cookies.txt lines, seven fields apart by tabs, into cookies.
#include "common/cookies_file.h"

#include <stdexcept>

#include "common/messages.h"
#include "common/text.h"
#include "common/text_file.h"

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
      throw std::runtime_error(bilingual("cookies 文件第 " + std::to_string(number) + " 行不是七个以 Tab 分隔的字段",
                                         "line " + std::to_string(number) + " of the cookies file is not seven tab-separated fields"));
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
