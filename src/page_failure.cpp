// page_failure.cpp: the browser's answers about a link's page, in the user's terms.
#include "page_failure.h"

#include <algorithm>

#include "browser/driver.h"
#include "messages.h"

namespace {

// Plain, case-sensitive substring search, so each part must be spelled as the browser reports it.
bool hasAny(const std::string& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return text.find(part) != std::string::npos; });
}

// Joins the parts as problem, link, advice and technical detail; an empty detail also drops its
// separator.
std::string said(const std::string& what, const std::string& link, const std::string& to_do, const std::string& detail) {
  return what + ": " + link + "; " + to_do + (detail.empty() ? "" : "; " + detail);
}

// Picks the advice by what the user can do about the status. Codes outside the listed cases, such
// as 429, reach the general message at the end.
std::string statusMessage(int status, const std::string& link) {
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  if (status == 404 || status == 410)
    return said("页面不存在" + code, link, "请检查链接有无输错或缺漏 (check the link for a typo or a missing part)", "");
  if (status == 401 || status == 403)
    return said("网站拒绝打开这个页面 (the site refused the page)" + code, link,
                "请在浏览器里打开链接看看 (open the link in a browser to see why)", "");
  if (status >= 500)
    return said("网站出错 (the site failed)" + code, link, "请稍后再试 (try again later)", "");
  return said("页面打不开 (the page did not open)" + code, link,
              "请在浏览器里打开链接看看 (open the link in a browser to see why)", "");
}

}  // namespace

// Turns known browser errors into advice and lets everything else fall through to failureText at
// the bottom. That includes a "javascript error" or "navigation failed" whose detail matches none
// of the listed texts, so a new case needs its own test before that point.
std::string linkFailureMessage(const std::exception& failure, const std::string& link) {
  // The pointer form of the cast gives null for other exception types instead of throwing, and
  // they skip the whole block.
  const auto* browser = dynamic_cast<const BrowserError*>(&failure);
  if (browser) {
    const std::string words = "浏览器 (browser): " + browser->error + ": " + browser->detail;
    // This case is worded from the numeric status alone, so the browser's own words are not passed
    // on.
    if (browser->error == "http status") return statusMessage(browser->http_status, link);
    // Out of memory, most often: a page that asks too much, or one that means to.
    if (browser->error == "page crashed")
      return said("页面崩溃了 (the page crashed)", link,
                  "请在浏览器里打开链接看看 (open the link in a browser to see why)", words);
    // The page came, but without the course list or the course's state object a course page has.
    if (browser->error == "no such element" ||
        (browser->error == "javascript error" &&
         hasAny(browser->detail, {"is not defined", "Cannot read properties of undefined", "Cannot read properties of null"})))
      return said("这个页面不是课程页面 (this page holds no course)", link,
                  "请给出课程或课程视频页面的链接 (give the link of a course or of one of its video pages)", words);
    // Shares its error name with the network case below, and the detail alone separates them. The
    // proxy is tested first, so it wins if a detail holds codes from both lists.
    if (browser->error == "navigation failed" &&
        hasAny(browser->detail, {"ERR_PROXY_CONNECTION_FAILED", "ERR_TUNNEL_CONNECTION_FAILED", "ERR_SOCKS_CONNECTION_FAILED"}))
      return said("无法连接代理 (cannot reach the proxy)", link,
                  "请检查 --proxy 或代理环境变量 (check --proxy or the proxy variables)", words);
    // Codes are matched whole: "ERR_TIMED_OUT" is not contained in "ERR_CONNECTION_TIMED_OUT",
    // which is why both are listed.
    if (browser->error == "navigation failed" &&
        hasAny(browser->detail, {"ERR_NAME_NOT_RESOLVED", "ERR_NAME_RESOLUTION_FAILED", "ERR_CONNECTION_REFUSED",
                                 "ERR_CONNECTION_TIMED_OUT", "ERR_TIMED_OUT", "ERR_ADDRESS_UNREACHABLE",
                                 "ERR_INTERNET_DISCONNECTED", "ERR_CONNECTION_FAILED", "ERR_CONNECTION_RESET",
                                 "ERR_CONNECTION_CLOSED", "ERR_NETWORK_CHANGED"}))
      return said("无法连接网站 (cannot reach the site)", link,
                  "请检查网络连接和链接中的网址 (check the network and the address in the link)", words);
  }
  // With several links the reader must see which one failed.
  const std::string text = failureText(failure);
  // The link is added when the text does not already hold it, so it is not printed twice.
  return text.find(link) == std::string::npos ? text + ": " + link : text;
}
